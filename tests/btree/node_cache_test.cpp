// The write-back node cache: an index built through it is the file the engine builds without it,
// byte for byte, whatever the keys and however small the cache (with assertions on, every descent
// that resumes, also between the fences the cache lets it read, is checked against one from the
// root); its writes go out in position order; a failed write is a failed insertion or close.
#include "btree/node_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "index_fixture.h"
#include "write_log.h"

namespace rozudida::btree::testing {
namespace {

// Key texts as the index pass gets them from N-VORK.DAT, before the record number is added.
// BelowAHighKey: in key order after one key above all others, so that the keys go in one after
// another off the tree's right edge (descents resume between the keys bounding their leaf).
enum class Texts { Shuffled, KeyOrder, OneKey, TrailingBlanks, SomeWithoutKey, BelowAHighKey };

struct Input {
  const char* what;
  Texts texts;
  size_t records;
};

// The driver's keys of `input`, in record order: trimmed text and the record number's bytes.
std::vector<std::string> keysOf(const Input& input, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::string> texts;
  for (size_t i = 0; i < input.records; ++i) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(random()));
    std::string t(text);
    switch (input.texts) {
      case Texts::OneKey: t = "ABCD1234"; break;
      case Texts::TrailingBlanks: t.resize(random() % 9); break;  // blanks trimmed: 0 to 8 bytes
      default: break;
    }
    texts.push_back(t);
  }
  if (input.texts != Texts::Shuffled) {
    std::stable_sort(texts.begin(), texts.end());
  }
  if (input.texts == Texts::BelowAHighKey && !texts.empty()) {
    texts.front() = "\xFF\xFF";
  }
  std::vector<std::string> keys;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (input.texts == Texts::SomeWithoutKey && random() % 3 == 0) {
      continue;  // a record with no key: its number is skipped
    }
    keys.push_back(driverKey(texts[i], static_cast<uint32_t>(i + 1)));
  }
  return keys;
}

class NodeCacheTest : public IndexTest {
 protected:
  // Builds a new index of these keys, through a cache of `cacheBytes` (0: none), closes it and
  // gives the file's bytes. Every key is also found again before the close.
  std::string build(const std::vector<std::string>& keys, size_t cacheBytes, uint16_t order = 20) {
    WorkAreaBlock block(12, order, 10);
    const std::string name = cacheBytes == 0 ? "PLAIN.NDX" : "CACHED.NDX";
    std::remove(dir.file(name).c_str());
    EXPECT_EQ(engine.btreeCreate(name, 12, order, 10, block.area), BtreeStatus::Ok);
    NodeCache cache(cacheBytes);
    if (cacheBytes != 0) {
      EXPECT_TRUE(engine.useNodeCache(cache, block.area));
    }
    for (size_t i = 0; i < keys.size(); ++i) {
      int32_t value = static_cast<int32_t>(i + 1);
      EXPECT_EQ(engine.btreeInsert(keys[i], block.area, value), BtreeStatus::Ok) << i;
    }
    for (size_t i = 0; i < keys.size(); i += 97) {
      int32_t value = 0;
      EXPECT_EQ(engine.btreeFind(keys[i], block.area, value), BtreeStatus::Ok) << i;
      EXPECT_EQ(value, static_cast<int32_t>(i + 1));
    }
    EXPECT_EQ(engine.btreeClose(block.area), 0);
    return dir.read(name);
  }
};

TEST_F(NodeCacheTest, AnIndexBuiltThroughTheCacheIsTheFileBuiltWithout) {
  const Input inputs[] = {
      {"shuffled", Texts::Shuffled, 20000},
      {"in key order", Texts::KeyOrder, 30000},
      {"one key", Texts::OneKey, 5000},
      {"trailing blanks", Texts::TrailingBlanks, 8000},
      {"no-key records", Texts::SomeWithoutKey, 8000},
      {"empty", Texts::KeyOrder, 0},
      {"one record", Texts::KeyOrder, 1},
      {"a full root", Texts::KeyOrder, 40},
      {"a root split", Texts::KeyOrder, 41},
      {"a few levels", Texts::Shuffled, 900},
  };
  // A cache of 16 nodes (its least) evicts all the time, one of 64 KiB now and then, the default
  // never at these sizes.
  const size_t cacheSizes[] = {16 * 810, 64 * 1024, NodeCache::kDefaultBytes};
  for (const Input& input : inputs) {
    for (uint32_t seed : {1u, 2u}) {
      SCOPED_TRACE(std::string(input.what) + ", seed " + std::to_string(seed));
      const std::vector<std::string> keys = keysOf(input, seed);
      const std::string plain = build(keys, 0);
      ASSERT_EQ(u32At(plain, 0), plain.size()) << "the header names the file's end";
      for (size_t bytes : cacheSizes) {
        SCOPED_TRACE(bytes);
        EXPECT_TRUE(build(keys, bytes) == plain) << "files differ";
      }
    }
  }
  // Tiny nodes (order 1: three entries) split on nearly every insertion.
  const std::vector<std::string> keys = keysOf({"order 1", Texts::Shuffled, 3000}, 3);
  EXPECT_TRUE(build(keys, 16 * 60, 1) == build(keys, 0, 1));
}

// Until the close, the file holds only what the cache wrote out, grown from its end; its header
// only at the close. Also in a file of more than 4 MiB, whose node positions take more than 22
// bits.
TEST_F(NodeCacheTest, WritesGoOutInPositionOrderAndTheHeaderLast) {
  const Input inputs[] = {
      {"shuffled", Texts::Shuffled, 3000},
      {"in key order, past 4 MiB", Texts::KeyOrder, 110000},
  };
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.what);
    std::remove(dir.file(kName).c_str());
    WriteLog log(host);
    BtreeEngine logged(log);
    WorkAreaBlock block(12, 20, 10);
    ASSERT_EQ(logged.btreeCreate(kName, 12, 20, 10, block.area), BtreeStatus::Ok);
    NodeCache cache(16 * 810);
    ASSERT_TRUE(logged.useNodeCache(cache, block.area));
    log.clear();
    const std::vector<std::string> keys = keysOf(input, 5);
    for (size_t i = 0; i < keys.size(); ++i) {
      int32_t value = static_cast<int32_t>(i + 1);
      ASSERT_EQ(logged.btreeInsert(keys[i], block.area, value), BtreeStatus::Ok);
    }
    EXPECT_EQ(u32At(dir.read(kName), 0), 16u) << "the header of the empty index, until the close";
    const std::vector<uint32_t> pass = log.writes();
    ASSERT_FALSE(pass.empty()) << "a cache of 16 nodes writes out before the close";
    EXPECT_EQ(std::count(pass.begin(), pass.end(), 0u), 0);
    EXPECT_EQ(log.gaps(), 0) << "an eviction grows the file from its end, without gaps";
    log.clear();
    ASSERT_EQ(logged.btreeClose(block.area), 0);
    // The close writes the dirty nodes in one ascending sweep, then the header.
    const std::vector<uint32_t>& close = log.writes();
    ASSERT_GE(close.size(), 2u);
    EXPECT_EQ(close.back(), 0u);
    EXPECT_TRUE(std::is_sorted(close.begin(), close.end() - 1));
    EXPECT_EQ(findings(), "");
  }
  EXPECT_GT(dir.read(kName).size(), size_t{4} << 20);
}

// A node the file holds and the cache does not (one read for one change, as keys in no order
// bring them) is written through at once, its fixed part and changed entries alone, without
// taking room or evicting: the file is then the one the engine writes without a cache.
TEST_F(NodeCacheTest, ANodeTheFileHoldsIsWrittenThroughWithoutEvicting) {
  const std::vector<std::string> keys = keysOf({"shuffled", Texts::Shuffled, 3000}, 9);
  const std::vector<std::string> earlier(keys.begin(), keys.end() - 1);
  const std::string built = build(earlier, 0);
  // The file with the last key inserted by the engine alone.
  dir.write("CACHED.NDX", built);
  WorkAreaBlock plainBlock(12, 20, 10);
  ASSERT_EQ(engine.btreeOpen("CACHED.NDX", 12, 20, 10, plainBlock.area), BtreeStatus::Ok);
  int32_t value = 3000;
  ASSERT_EQ(engine.btreeInsert(keys.back(), plainBlock.area, value), BtreeStatus::Ok);
  ASSERT_EQ(engine.btreeClose(plainBlock.area), 0);
  const std::string plain = dir.read("CACHED.NDX");
  ASSERT_EQ(plain.size(), built.size()) << "the key chosen splits no node";

  dir.write("CACHED.NDX", built);
  WriteLog log(host);
  BtreeEngine logged(log);
  WorkAreaBlock block(12, 20, 10);
  ASSERT_EQ(logged.btreeOpen("CACHED.NDX", 12, 20, 10, block.area), BtreeStatus::Ok);
  NodeCache cache(16 * 810);
  ASSERT_TRUE(logged.useNodeCache(cache, block.area));
  log.clear();
  ASSERT_EQ(logged.btreeInsert(keys.back(), block.area, value), BtreeStatus::Ok);
  EXPECT_TRUE(dir.read("CACHED.NDX") == plain) << "the leaf is on the file before the close";
  // One leaf's writes: its fixed part first, then (unless they were one) its changed bytes.
  const std::vector<uint32_t> writes = log.writes();
  ASSERT_FALSE(writes.empty());
  EXPECT_LE(writes.size(), 2u);
  EXPECT_EQ((writes.front() - dbfiles::kFirstNodePosition) % 810, 0u);
  EXPECT_LT(writes.back() - writes.front(), 810u);
  log.clear();
  ASSERT_EQ(logged.btreeClose(block.area), 0);
  EXPECT_TRUE(log.writes().empty()) << "nothing was left in the cache to write";
}

TEST_F(NodeCacheTest, AFailedWriteIsAFailedInsertionOrClose) {
  const std::vector<std::string> keys = keysOf({"in key order", Texts::KeyOrder, 3000}, 7);
  for (const bool atClose : {false, true}) {
    SCOPED_TRACE(atClose ? "at the close" : "in an eviction");
    WorkAreaBlock block(12, 20, 10);
    const std::string name = atClose ? "CLOSE.NDX" : "EVICT.NDX";
    ASSERT_EQ(engine.btreeCreate(name, 12, 20, 10, block.area), BtreeStatus::Ok);
    NodeCache cache(atClose ? NodeCache::kDefaultBytes : 16 * 810);
    ASSERT_TRUE(engine.useNodeCache(cache, block.area));
    faulty.clearFaults();
    faulty.failAt(FileOp::Write, 1);
    BtreeStatus status = BtreeStatus::Ok;
    for (size_t i = 0; i < keys.size() && status == BtreeStatus::Ok; ++i) {
      int32_t value = static_cast<int32_t>(i + 1);
      status = engine.btreeInsert(keys[i], block.area, value);
    }
    EXPECT_EQ(status, atClose ? BtreeStatus::Ok : BtreeStatus::IoError);
    EXPECT_EQ(engine.btreeFlush(block.area), atClose ? BtreeStatus::IoError : BtreeStatus::Ok);
    // The close writes what is left and closes the file; it reports the failure it met there.
    EXPECT_EQ(engine.btreeClose(block.area), 0);
    EXPECT_FALSE(block.area.isOpen());
  }
}

}  // namespace
}  // namespace rozudida::btree::testing
