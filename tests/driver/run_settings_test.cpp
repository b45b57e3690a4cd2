/*
 * Checks how two setting texts and a core count become the sort's memory load and thread count, or
 * a single usage error. One table drives it: each row goes through readRunSettings, and its
 * returned text decides whether the options are compared too.
 */
#include "driver/run_settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace rozudida::driver {
namespace {

TEST(RunSettings, SetTheSortOrEndTheRunWithTheirUsageError) {
  // "64M" must come out as 64 * 1048576 = 67108864 bytes.
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  const std::string badMemory =
      "ROZUDIDA_SORT_MEMORY=\"1\" is not a memory size: give bytes, optionally with K, M or G (at "
      "least 74 bytes)";
  const std::string badThreads =
      "ROZUDIDA_THREADS=\"0\" is not a thread count: give a whole number from 1 to 1024";
  struct Case {
    const char* what;
    // A null text is a setting not given; an empty one counts as given and is refused.
    SettingTexts texts;
    // Used when no thread count is given: 5000 cores are held to 1024 threads, and an unknown
    // count gives one.
    std::optional<int> cores;
    std::string error;
    uint64_t memoryLoad;  // when usable
    int threads;
  };
  // clang-format off
  const Case cases[] = {
      {"nothing set: sized load, a thread a core", {},                   4,            "",         0,         4},
      {"cores not known: one thread",              {},                   std::nullopt, "",         0,         1},
      {"more cores than the sort takes",           {},                   5000,         "",         0,         1024},
      {"both set",                                 {"64M", "3"},         8,            "",         64 * kMiB, 3},
      {"the least load",                           {"74", nullptr},      2,            "",         74,        2},
      {"a load too small",                         {"1", nullptr},       2,            badMemory,  0,         0},
      {"no threads",                               {nullptr, "0"},       2,            badThreads, 0,         0},
      {"both unusable: the load is told",          {"1", "0"},           2,            badMemory,  0,         0},
      {"an empty load",                            {"", nullptr},        2,
       "ROZUDIDA_SORT_MEMORY=\"\" is not a memory size: give bytes, optionally with K, M or G (at least 74 "
       "bytes)", 0, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh for each row, so no value carries over from the row before.
    RunOptions options;
    EXPECT_EQ(readRunSettings(c.texts, c.cores, options), c.error);
    // After an error the options are left unchecked; the zeros in those rows are fillers.
    if (c.error.empty()) {
      EXPECT_EQ(options.sortMemoryLoad, c.memoryLoad);
      EXPECT_EQ(options.sortThreads, c.threads);
    }
  }
}

}  // namespace
}  // namespace rozudida::driver
