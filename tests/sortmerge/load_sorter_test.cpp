#include "sortmerge/load_sorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "host/host_file_system.h"
#include "temp_dir.h"

namespace rozudida::sortmerge {
namespace {

// Every form of entry and every key shape must give the stable order by unsigned key bytes.
TEST(LoadSorter, OrdersLikeAStableSortOnTheKeyBytes) {
  struct Case {
    const char* what;
    RecordLayout layout;
    uint32_t records;
    int alphabet;       // key bytes drawn from this many values spread over 0..255 (256: all bytes)
    int stretches = 0;  // when > 0: the records form this many stretches, each in key order
    bool skewed = false;
    bool falling = false;  // keys in falling order: every record is a stretch of its own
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
      {"leading key bytes nearly constant: large buckets", {38, 4, 8}, 40000, 16, 0, true},
      {"one stretch in order", {38, 4, 8}, 4000, 16, 1},
      {"two stretches in order, many ties", {38, 4, 8}, 4000, 3, 2},
      {"thirty stretches in order", {38, 4, 8}, 4000, 256, 30},
      {"too many stretches for merging them", {38, 4, 8}, 4000, 16, 40},
      {"stretches of long keys", {20, 1, 12}, 3000, 2, 5},
      {"two records in falling order", {38, 4, 8}, 2, 256, 0, false, true},
      {"twenty records in falling order", {38, 4, 8}, 20, 256, 0, false, true},
      // Loads large enough to be cut into chunks when there are several workers.
      {"a large load, packed", {38, 4, 8}, 70000, 16},
      // 36 values a byte: too many for whole bits per position beside the index, not for one
      // code of all the positions together; 64 values fit neither way.
      {"a large load of 36 values a byte", {38, 4, 8}, 70000, 36},
      {"a large load of 36 values a byte, large buckets", {38, 4, 8}, 70000, 36, 0, true},
      {"a large load of 64 values a byte", {38, 4, 8}, 70000, 64},
      {"36 values a byte, short key", {10, 7, 3}, 3000, 36},
      {"a large load, wide", {38, 4, 8}, 70000, 256},
      {"a large load of long keys", {20, 1, 12}, 70000, 4},
      {"a large load, large buckets", {38, 4, 8}, 70000, 16, 0, true},
  };
  WorkerPool pool(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::mt19937 random(c.records + static_cast<uint32_t>(c.alphabet));
    std::vector<std::byte> records(size_t{c.records} * c.layout.recordLength);
    for (std::byte& b : records) {
      b = static_cast<std::byte>(random() & 0xFF);
    }
    for (uint32_t i = 0; i < c.records; ++i) {
      for (uint32_t k = 0; k < c.layout.keyLength; ++k) {
        int value = static_cast<int>(random() % static_cast<uint32_t>(c.alphabet)) * (256 / c.alphabet) +
                    255 % c.alphabet;
        // Skewed: the leading bytes nearly always the same, so the buckets of the top bits are large.
        if (c.skewed && k < 5) {
          value = random() % 500 == 0 ? 'B' : 'A';
        }
        records[size_t{i} * c.layout.recordLength + c.layout.keyOffset + k] = static_cast<std::byte>(value);
      }
    }
    if (c.stretches > 0) {
      // Sort each stretch by its key bytes (stably) to make it ascending.
      size_t length = c.layout.recordLength;
      uint32_t per =
          (c.records + static_cast<uint32_t>(c.stretches) - 1) / static_cast<uint32_t>(c.stretches);
      for (uint32_t first = 0; first < c.records; first += per) {
        uint32_t last = std::min(c.records, first + per);
        std::vector<std::vector<std::byte>> stretch;
        for (uint32_t i = first; i < last; ++i) {
          stretch.emplace_back(records.begin() + static_cast<ptrdiff_t>(i * length),
                               records.begin() + static_cast<ptrdiff_t>((i + 1) * length));
        }
        std::stable_sort(stretch.begin(), stretch.end(), [&](const auto& x, const auto& y) {
          return std::memcmp(x.data() + c.layout.keyOffset, y.data() + c.layout.keyOffset,
                             c.layout.keyLength) < 0;
        });
        for (uint32_t i = first; i < last; ++i) {
          std::copy(stretch[i - first].begin(), stretch[i - first].end(),
                    records.begin() + static_cast<ptrdiff_t>(i * length));
        }
      }
    }
    if (c.falling) {
      size_t length = c.layout.recordLength;
      std::vector<std::vector<std::byte>> all;
      for (uint32_t i = 0; i < c.records; ++i) {
        all.emplace_back(records.begin() + static_cast<ptrdiff_t>(i * length),
                         records.begin() + static_cast<ptrdiff_t>((i + 1) * length));
      }
      std::sort(all.begin(), all.end(), [&](const auto& x, const auto& y) {
        return std::memcmp(x.data() + c.layout.keyOffset, y.data() + c.layout.keyOffset, c.layout.keyLength) >
               0;
      });
      for (uint32_t i = 0; i < c.records; ++i) {
        std::copy(all[i].begin(), all[i].end(), records.begin() + static_cast<ptrdiff_t>(i * length));
      }
    }
    std::vector<uint32_t> expected(c.records);
    std::iota(expected.begin(), expected.end(), 0u);
    std::stable_sort(expected.begin(), expected.end(), [&](uint32_t x, uint32_t y) {
      return std::memcmp(&records[size_t{x} * c.layout.recordLength + c.layout.keyOffset],
                         &records[size_t{y} * c.layout.recordLength + c.layout.keyOffset],
                         c.layout.keyLength) < 0;
    });

    for (WorkerPool* workers : {static_cast<WorkerPool*>(nullptr), &pool}) {
      LoadSorter sorter(c.layout, workers);
      ASSERT_TRUE(sorter.allocate(c.records + 7));
      const size_t length = c.layout.recordLength;
      // The same records as one segment, and cut into segments that lie apart in memory (a segment
      // starts a stretch whatever its keys). Over the same sorter, the keys taken in blocks of
      // different sizes: nothing of one load may leak into the next.
      const std::vector<uint32_t> cuts = {c.records / 3, c.records / 3, c.records / 2 + 1};
      for (const bool segmented : {false, true}) {
        for (uint32_t block : {c.records + 1, 97u}) {
          std::vector<std::vector<std::byte>> segments;
          uint32_t from = 0;
          for (uint32_t cut : segmented ? cuts : std::vector<uint32_t>{}) {
            cut = std::min(cut, c.records);
            segments.emplace_back(records.begin() + static_cast<ptrdiff_t>(from * length),
                                  records.begin() + static_cast<ptrdiff_t>(cut * length));
            from = cut;
          }
          segments.emplace_back(records.begin() + static_cast<ptrdiff_t>(from * length), records.end());
          sorter.beginLoad();
          for (const std::vector<std::byte>& segment : segments) {
            ASSERT_TRUE(sorter.startSegment(segment.data()));
            const uint32_t n = static_cast<uint32_t>(segment.size() / length);
            for (uint32_t taken = 0; taken < n; taken += std::min(block, n - taken)) {
              sorter.addKeys(std::min(block, n - taken));
            }
          }
          ASSERT_EQ(sorter.count(), c.records);
          std::span<const uint32_t> order = sorter.order();
          ASSERT_EQ(order.size(), expected.size());
          EXPECT_TRUE(std::equal(order.begin(), order.end(), expected.begin()))
              << "block " << block << (segmented ? ", in segments" : "") << (workers ? ", 3 workers" : "");
        }
      }
      // The records written in that order: through the writer's block and a spare one, or, for a
      // load larger than the writer's block, through blocks of the sort space.
      std::vector<std::byte> sorted;
      for (const uint32_t i : expected) {
        sorted.insert(sorted.end(), records.begin() + static_cast<ptrdiff_t>(i * length),
                      records.begin() + static_cast<ptrdiff_t>((i + 1) * length));
      }
      for (const size_t blockBytes : {size_t{4096}, size_t{1} << 20}) {
        sorter.beginLoad();
        ASSERT_TRUE(sorter.startSegment(records.data()));
        sorter.addKeys(c.records);
        rozudida::testing::TempDir dir;
        platform::HostFileSystem files(dir.path());
        const platform::FileHandle handle = files.create("OUT");
        ASSERT_NE(handle, platform::kNoFile);
        std::vector<std::byte> writerBlock(blockBytes);
        int64_t count = 0;
        RecordWriter out(files, handle, writerBlock, c.layout.recordLength, &count);
        ASSERT_EQ(sorter.writeInOrder(out), SortStatus::Ok);
        ASSERT_EQ(out.flush(), SortStatus::Ok);
        ASSERT_TRUE(files.close(handle));
        EXPECT_EQ(count, int64_t{c.records});
        EXPECT_TRUE(dir.read("OUT") ==
                    std::string(reinterpret_cast<const char*>(sorted.data()), sorted.size()))
            << "written through a block of " << blockBytes << (workers ? ", 3 workers" : "");
      }
    }
  }
}

// With the cancel flag up, ordering a load that needs a radix sort stops at once on every worker,
// and nothing of the unsettled order is written.
TEST(LoadSorter, ACancelledSortLeavesItsWorkAndWritesNothing) {
  const RecordLayout layout{38, 4, 8};
  constexpr uint32_t kRecords = 70000;  // cut into chunks when there are several workers
  std::mt19937 random(5);
  std::vector<std::byte> records(size_t{kRecords} * layout.recordLength);
  for (std::byte& b : records) {
    b = static_cast<std::byte>(random() & 0xFF);
  }
  WorkerPool pool(3);
  for (WorkerPool* workers : {static_cast<WorkerPool*>(nullptr), &pool}) {
    std::atomic<bool> cancel{false};
    LoadSorter sorter(layout, workers, &cancel);
    ASSERT_TRUE(sorter.allocate(kRecords));
    sorter.beginLoad();
    ASSERT_TRUE(sorter.startSegment(records.data()));
    sorter.addKeys(kRecords);
    cancel.store(true);
    sorter.sort();
    rozudida::testing::TempDir dir;
    platform::HostFileSystem files(dir.path());
    const platform::FileHandle handle = files.create("OUT");
    ASSERT_NE(handle, platform::kNoFile);
    std::vector<std::byte> block(size_t{1} << 16);
    int64_t count = 0;
    RecordWriter out(files, handle, block, layout.recordLength, &count, &cancel);
    EXPECT_EQ(sorter.writeInOrder(out), SortStatus::Cancelled);
    EXPECT_EQ(out.flush(), SortStatus::Ok) << "nothing gathered to flush";
    EXPECT_EQ(count, 0);
    EXPECT_EQ(files.length(handle), 0);
    EXPECT_TRUE(files.close(handle));
  }
}

}  // namespace
}  // namespace rozudida::sortmerge
