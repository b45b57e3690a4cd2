#include "sortmerge/load_sorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

namespace rozudida::sortmerge {
namespace {

// Every form of entry and every key shape must give the stable order by unsigned key bytes.
TEST(LoadSorter, OrdersLikeAStableSortOnTheKeyBytes) {
  struct Case {
    const char* what;
    RecordLayout layout;
    uint32_t records;
    int alphabet;  // key bytes drawn from this many values spread over 0..255 (256: all bytes)
  };
  const Case cases[] = {
      {"hex-like keys, packed", {38, 4, 8}, 5000, 16},
      {"all byte values, wide", {38, 4, 8}, 5000, 256},
      {"two values per byte, many ties", {38, 4, 8}, 5000, 2},
      {"one value: every key equal", {38, 4, 8}, 300, 1},
      {"short key at the end of the record", {10, 7, 3}, 3000, 256},
      {"key longer than the prefix, few values", {20, 1, 12}, 3000, 3},
      {"key longer than the prefix, all values", {20, 1, 12}, 3000, 256},
      {"one record", {38, 4, 8}, 1, 256},
      {"no records", {38, 4, 8}, 0, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::mt19937 random(c.records + static_cast<uint32_t>(c.alphabet));
    std::vector<std::byte> records(size_t{c.records} * c.layout.recordLength);
    for (std::byte& b : records) b = static_cast<std::byte>(random() & 0xFF);
    for (uint32_t i = 0; i < c.records; ++i) {
      for (uint32_t k = 0; k < c.layout.keyLength; ++k) {
        int value = static_cast<int>(random() % static_cast<uint32_t>(c.alphabet)) * (256 / c.alphabet) + 255 % c.alphabet;
        records[size_t{i} * c.layout.recordLength + c.layout.keyOffset + k] = static_cast<std::byte>(value);
      }
    }
    std::vector<uint32_t> expected(c.records);
    std::iota(expected.begin(), expected.end(), 0u);
    std::stable_sort(expected.begin(), expected.end(), [&](uint32_t x, uint32_t y) {
      return std::memcmp(&records[size_t{x} * c.layout.recordLength + c.layout.keyOffset],
                         &records[size_t{y} * c.layout.recordLength + c.layout.keyOffset], c.layout.keyLength) < 0;
    });

    LoadSorter sorter(c.layout);
    ASSERT_TRUE(sorter.allocate(c.records + 7));
    // Twice over the same sorter: nothing of one load may leak into the next.
    for (int round = 0; round < 2; ++round) {
      sorter.extractKeys(records.data(), c.records);
      std::span<const uint32_t> order = sorter.order(records.data());
      ASSERT_EQ(order.size(), expected.size());
      EXPECT_TRUE(std::equal(order.begin(), order.end(), expected.begin())) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace rozudida::sortmerge
