/*
 * Checks that numberText puts one blank before zero and positive values and the minus sign in that
 * same place for negative ones, down to INT64_MIN, whose magnitude does not fit in int64_t.
 */
#include "driver/number_text.h"

#include <gtest/gtest.h>

#include <string>

namespace rozudida::driver {
namespace {

TEST(NumberText, BlankOrMinusBeforeTheDigits) {
  struct Case {
    int64_t value;
    std::string_view text;
  };
  const Case cases[] = {{0, " 0"},
                        {7, " 7"},
                        {214, " 214"},
                        {-1, "-1"},
                        {-32768, "-32768"},
                        {2147483647, " 2147483647"},
                        {INT64_MIN, "-9223372036854775808"}};
  for (const Case& c : cases) {
    EXPECT_EQ(numberText(c.value).view(), c.text);
  }
}

}  // namespace
}  // namespace rozudida::driver
