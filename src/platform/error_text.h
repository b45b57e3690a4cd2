// The text of a system error for messages meant for people.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

namespace rozudida::platform {

// Reasons that no system call gives: what the program itself found wrong with a file it read.
// They travel wherever an errno does (a failure's error, an end's note) and are negative, so that
// no errno is ever taken for one.
inline constexpr int kShorterThanOpened = -1;   // a read came to an end before the length the file
                                                // had when it was opened (another program cut it)
inline constexpr int kShorterThanWritten = -2;  // a file of the program's own holds fewer bytes
                                                // than were written to it
inline constexpr int kLongerThanWritten = -3;   // ... or more

// The reason for a name that holds something other than a regular file (a FIFO, a device, a
// socket): a file the programs never read or replace. The host's open() refuses one with EINVAL.
inline constexpr std::string_view kNotRegularFile = "not a regular file";

// The text for `error`: an errno value or one of the reasons above.
inline const char* errorText(int error) {
  switch (error) {
    case kShorterThanOpened: return "the file is shorter than when it was opened";
    case kShorterThanWritten: return "the file is shorter than what was written to it";
    case kLongerThanWritten: return "the file is longer than what was written to it";
    default: return std::strerror(error);
  }
}

// `message`, followed by ": " and the text for `error` when it is not 0.
inline std::string withReason(std::string message, int error) {
  if (error != 0) {
    message.append(": ").append(errorText(error));
  }
  return message;
}

}  // namespace rozudida::platform
