// The time of day from the host's local clock.
#pragma once

#include <string>

#include "platform/clock.h"

namespace rozudida::platform {

class HostClock final : public Clock {
 public:
  // Local time of day, "HH:MM:SS" on the 24-hour clock.
  std::string timeOfDay() override;
};

// "HH:MM:SS" of a time of day given in parts (0-23, 0-59, 0-60).
std::string clockText(int hours, int minutes, int seconds);

}  // namespace rozudida::platform
