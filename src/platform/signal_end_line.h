// The line on standard error for an end that cannot wait for the program's own: a second request
// to end while the first is honoured, or a fault. The handler has no time to compose it, and may
// not allocate, so the run keeps it prepared as it goes, at each change of what such an end would
// leave of its files, in fixed buffers; the handler writes it with write(2), once, as
//   HEAD + signal number + " (" + the signal's name + ")" + TAIL + "\n"
// ("rozudida: stopped by signal " "15" " (Terminated)" "; nothing was written"). The program's
// own end takes the line first (takeSignalEndLine), so that a process never writes both.
//
// Process-wide, like the temporary-files list beside it: a handler gets no argument of ours. A
// change is made with the catchable signals blocked on the changing thread, and the handler of
// another thread (a fault there) writes nothing while one is half made.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rozudida::platform {

// Bytes of each part of the line; a longer part is cut.
inline constexpr size_t kMaxSignalEndPart = 480;

// Sets the line: `head` before the signal, `tail` after it; `tailIfNotPlaced` instead of `tail`
// when a file marked to be placed (temporary_files.h) had to be removed.
void prepareSignalEndLine(std::string_view head, std::string_view tail, std::string_view tailIfNotPlaced);

// The program writes its own line: no handler writes one from now on.
void takeSignalEndLine();

// Remembers the names of the signals (strsignal) for the handler. Before the handlers that call
// writeSignalEndLine() are installed.
void rememberSignalNames();

// The line writeSignalEndLine() would write now (its line end included), empty when none is
// prepared; whether it was written or taken does not matter. For tests of what is prepared.
std::string preparedSignalEndLine(int signalNumber, bool markedFileRemoved);

// For a handler: writes the prepared line for `signalNumber` on standard error, unless it has
// been written or taken or none is prepared. Async-signal-safe.
void writeSignalEndLine(int signalNumber, bool markedFileRemoved);

}  // namespace rozudida::platform
