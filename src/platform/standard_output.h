// The end of a program's standard output, checked as GNU tools check it at exit (close_stdout).
#pragma once

#include <string_view>

namespace rozudida::platform {

// Gives each of the descriptors 0, 1 and 2 that the program was started without ("<&-", ">&-") a
// stand-in that fails as the closed one would (reads and writes give EBADF), so that the next
// file or pipe the program opens cannot take its number: the keyboard would read that pipe, a
// screen image would be written into that file. Call it first in main.
void holdClosedStandardStreams();

// Writes what stdio still holds for standard output and closes it. When a write to it failed,
// then or earlier (a full disk, /dev/full, a reader that has gone), the output is incomplete and
// the program has failed: "PROGRAM: write error: REASON" goes to standard error and the result is
// 1 where `status` is 0; a failure status is kept. Otherwise the result is `status`.
// `earlierError` is the errno of a failed write to descriptor 1 made outside stdio, 0 when none
// failed. Call it once, last: stdio's standard output is closed afterwards.
int closeStandardOutput(std::string_view program, int status, int earlierError = 0);

}  // namespace rozudida::platform
