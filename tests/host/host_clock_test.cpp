/*
 * Checks that clock text pads each field to two digits and keeps a leap second as 60 instead of
 * wrapping it.
 */
#include "host/host_clock.h"

#include <gtest/gtest.h>

#include <regex>

namespace rozudida::platform {
namespace {

TEST(HostClockTest, TimeOfDayText) {
  EXPECT_EQ(clockText(0, 0, 0), "00:00:00");
  EXPECT_EQ(clockText(9, 5, 7), "09:05:07");
  EXPECT_EQ(clockText(23, 59, 60), "23:59:60");
  HostClock clock;
  EXPECT_TRUE(std::regex_match(clock.timeOfDay(), std::regex("([01][0-9]|2[0-3]):[0-5][0-9]:[0-6][0-9]")));
}

}  // namespace
}  // namespace rozudida::platform
