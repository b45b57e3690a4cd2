// The end of a program's standard output, checked as GNU tools check it at exit (close_stdout).
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string_view>

namespace rozudida::platform {

// Gives each of the descriptors 0, 1 and 2 that the program was started without ("<&-", ">&-") a
// stand-in that fails as the closed one would (reads and writes give EBADF), so that the next
// file or pipe the program opens cannot take its number: the keyboard would read that pipe, a
// screen image would be written into that file. Call it first in main.
void holdClosedStandardStreams();

// stdio's standard output for the life of main, written to descriptor 1 through a stream of its
// own that keeps the reason of the first write that failed. stdio keeps only that one failed: when
// the failed write left nothing behind in the buffer (a write longer than the buffer, a flush),
// the close at the end succeeds and the reason would be lost.
class StandardOutput {
 public:
  // Sets stdout to that stream, buffered as stdio buffers descriptor 1 (by lines on a terminal).
  // Make it in main before anything is written. Should the stream not be made, stdio's own stays
  // and a failure is reported with the reason its close gives, if any.
  StandardOutput();
  // Closes the stream if close() was not called, for a return from main that reports nothing.
  ~StandardOutput();
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;

  // Writes what is still held for standard output and closes it. When a write to it failed, then
  // or earlier (a full disk, /dev/full, a reader that has gone), the output is incomplete and the
  // program has failed: "PROGRAM: write error: REASON" goes to standard error, REASON that of the
  // first failed write, and the result is 1 where `status` is 0; a failure status is kept.
  // Otherwise the result is `status`. `earlierError` is the errno of a failed write to descriptor
  // 1 made outside stdio, 0 when none failed; it is the reason told when set. Call it once, last:
  // standard output is closed afterwards.
  int close(std::string_view program, int status, int earlierError = 0);

 private:
  static ssize_t writeOut(void* self, const char* bytes, size_t size);
  static int closeOut(void* self);

  FILE* const stdioOutput_;  // stdio's own stdout, given back once the stream is closed
  FILE* stream_ = nullptr;   // null when it could not be made, and once closed
  int firstWriteError_ = 0;  // errno of the first failed write, 0 while none failed
};

}  // namespace rozudida::platform
