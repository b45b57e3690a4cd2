// The text of a system error for messages meant for people.
#pragma once

#include <cstring>
#include <string>

namespace rozudida::platform {

// `message`, followed by ": " and the system's text for `error` (an errno value) when it is not 0.
inline std::string withReason(std::string message, int error) {
  if (error != 0) {
    message.append(": ").append(std::strerror(error));
  }
  return message;
}

}  // namespace rozudida::platform
