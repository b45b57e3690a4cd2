/*
 * Checks how the sort's memory load and thread count are worked out, from the size of the input or
 * from text. Each test is a table of plain calls that share no state and touch no files, so rows
 * can be added or reordered freely. Sizing turns input bytes into whole records and those into a
 * load in bytes. The two parsers return either the exact value or nullopt: text that is malformed
 * or out of range is refused, not clamped.
 */
#include "sortmerge/sort_settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace rozudida::sortmerge {
namespace {

// The load a run is given when none is set: what the whole input needs when that fits in the
// floor or in a quarter of the memory available, else the larger of the two; never more than the
// input needs.
TEST(SizedMemoryLoad, TheWholeInputWhenItFitsAShareOfTheMemoryAvailable) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  constexpr uint64_t kPerRecord = 38 + 36;
  struct Case {
    const char* what;
    uint64_t inputBytes;
    uint64_t available;
    uint64_t load;
  };
  // Only whole records count: 38 * 1000 + 5 bytes are 1000 records and need 74000 bytes. Four
  // million records need 296000000 bytes, which is under a quarter of 16 GiB but over the
  // 268435456 bytes that are a quarter of 1 GiB. Zero available memory means the amount is
  // unknown.
  const Case cases[] = {
      {"no input: room for one record", 0, 16 * kGiB, kPerRecord},
      {"a part of one record", 37, 16 * kGiB, kPerRecord},
      {"a small input takes what it needs", 38 * 1000 + 5, 16 * kGiB, 1000 * kPerRecord},
      {"memory not known: the floor caps", 38 * 4000000, 0, kDefaultMemoryLoad},
      {"memory not known, a small input", 38 * 1000, 0, 1000 * kPerRecord},
      {"2 x 2 M records fit a quarter of 16 GiB", 38 * 4000000, 16 * kGiB, 4000000 * kPerRecord},
      {"a quarter of 1 GiB caps", 38 * 4000000, kGiB, kGiB / 4},
      {"a quarter below the floor: the floor", 38 * 4000000, 100 * kMiB, kDefaultMemoryLoad},
      {"a huge input: a quarter", uint64_t{38} << 40, 64 * kGiB, 16 * kGiB},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sizedMemoryLoad(c.inputBytes, 38, c.available), c.load) << c.what;
  }
}

TEST(ParseMemoryLoad, TakesBytesWithAnOptionalSuffix) {
  struct Case {
    const char* text;
    std::optional<uint64_t> bytes;
  };
  // The smallest load accepted is 74 bytes, one 38-byte record and its 36 bytes of sort space. The
  // last row has to be caught when the suffix is applied: 17179869184 is 2^34 and fits, but times
  // 2^30 it is 2^64, one more than the type holds.
  const Case cases[] = {
      {"64M", uint64_t{64} << 20},
      {"512K", uint64_t{512} << 10},
      {"1G", uint64_t{1} << 30},
      {"1048576", 1048576},
      {"16m", uint64_t{16} << 20},
      {"74", 74},
      {"73", std::nullopt},  // cannot hold one record
      {"0", std::nullopt},
      {"0K", std::nullopt},
      {"", std::nullopt},
      {"M", std::nullopt},
      {"-5M", std::nullopt},
      {"+5M", std::nullopt},
      {" 64M", std::nullopt},
      {"64M ", std::nullopt},
      {"1.5G", std::nullopt},
      {"64MB", std::nullopt},
      {"64T", std::nullopt},
      {"18446744073709551615", uint64_t{18446744073709551615u}},
      {"18446744073709551616", std::nullopt},
      {"17179869184G", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseMemoryLoad(c.text), c.bytes) << '"' << c.text << '"';
  }
}

TEST(ParseThreadCount, TakesAWholeNumberFromOneToTheLimit) {
  struct Case {
    const char* text;
    std::optional<int> threads;
  };
  // Both ends of the range are accepted and their neighbours 0 and 1025 refused. The last row is
  // too large for an int and must not wrap into the range.
  const Case cases[] = {
      {"1", 1},
      {"15", 15},
      {"1024", 1024},
      {"0", std::nullopt},
      {"1025", std::nullopt},
      {"", std::nullopt},
      {"-2", std::nullopt},
      {"+2", std::nullopt},
      {" 2", std::nullopt},
      {"2x", std::nullopt},
      {"all", std::nullopt},
      {"99999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseThreadCount(c.text), c.threads) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace rozudida::sortmerge
