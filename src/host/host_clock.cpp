/*
 * Reads the host's local time and writes its parts over the zeros of a fixed "00:00:00" template.
 */
#include "host/host_clock.h"

#include <ctime>

namespace rozudida::platform {
namespace {

void putTwoDigits(int value, char* out) {
  // Keeps the last two digits: 7 gives "07", 123 gives "23".
  out[0] = static_cast<char>('0' + (value / 10) % 10);
  out[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

std::string clockText(int hours, int minutes, int seconds) {
  std::string text = "00:00:00";
  putTwoDigits(hours, &text[0]);
  putTwoDigits(minutes, &text[3]);
  putTwoDigits(seconds, &text[6]);
  return text;
}

std::string HostClock::timeOfDay() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // A failed conversion reads as midnight, not as an error.
  if (localtime_r(&now, &local) == nullptr) {
    return clockText(0, 0, 0);
  }
  return clockText(local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace rozudida::platform
