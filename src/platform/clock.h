// The time of day, as the program shows it.
#pragma once

#include <string>

namespace rozudida::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Local time of day, 24-hour clock, "HH:MM:SS".
  virtual std::string timeOfDay() = 0;
};

}  // namespace rozudida::platform
