// Insertion: the bytes it leaves, splits, root growth, the order of writes and the height limit.
#include <gtest/gtest.h>

#include <set>

#include "index_fixture.h"
#include "write_log.h"

namespace rozudida::btree::testing {
namespace {

using InsertionTest = IndexTest;

// Keys "K000", "K001", ... in ascending order.
std::string numbered(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "K%03d", i);
  return text;
}

TEST_F(InsertionTest, FirstKeyMakesOneLeafAtSixteen) {
  openIndex();
  ASSERT_EQ(insert(driverKey("1234ABCD", 1), 1), BtreeStatus::Ok);
  const std::string bytes = fileBytes();
  ASSERT_EQ(bytes.size(), 826u);
  EXPECT_EQ(u32At(bytes, 0), 826u);  // nextNodePosition
  EXPECT_EQ(u32At(bytes, 4), 16u);   // rootPosition
  EXPECT_EQ(u32At(bytes, 8), 0u);    // freeListHead
  EXPECT_EQ(u32At(bytes, 16), 16u);  // selfPosition
  EXPECT_EQ(u32At(bytes, 20), 0u);   // leftChild
  EXPECT_EQ(u16At(bytes, 24), 1);    // entryCount
  EXPECT_EQ(bytes.substr(26, 12), driverKey("1234ABCD", 1));
  EXPECT_EQ(u32At(bytes, 38), 1u);  // dataValue
  EXPECT_EQ(u32At(bytes, 42), 0u);  // rightChild
  EXPECT_EQ(findings(), "");
}

TEST_F(InsertionTest, TheFortyFirstAscendingKeySplitsTheRoot) {
  openIndex();
  for (int i = 0; i < 41; ++i) {
    ASSERT_EQ(insert(numbered(i), i + 1), BtreeStatus::Ok) << i;
  }
  const std::string bytes = fileBytes();
  ASSERT_EQ(bytes.size(), 16u + 3 * 810);
  EXPECT_EQ(u32At(bytes, 4), 1636u);
  const size_t lower = 16, upper = 826, root = 1636;
  EXPECT_EQ(u16At(bytes, lower + 8), 20);
  EXPECT_EQ(bytes.substr(lower + 10, 12), padded(numbered(0)));
  EXPECT_EQ(bytes.substr(lower + 10 + 19 * 20, 12), padded(numbered(19)));
  EXPECT_EQ(u16At(bytes, upper + 8), 20);
  EXPECT_EQ(u32At(bytes, upper), 826u);
  EXPECT_EQ(bytes.substr(upper + 10, 12), padded(numbered(21)));
  EXPECT_EQ(bytes.substr(upper + 10 + 19 * 20, 12), padded(numbered(40)));
  EXPECT_EQ(u16At(bytes, root + 8), 1);
  EXPECT_EQ(u32At(bytes, root + 4), 16u);                        // leftChild
  EXPECT_EQ(bytes.substr(root + 10, 12), padded(numbered(20)));  // the 21st smallest of 41
  EXPECT_EQ(u32At(bytes, root + 10 + 12), 21u);                  // its dataValue
  EXPECT_EQ(u32At(bytes, root + 10 + 16), 826u);                 // rightChild
  EXPECT_EQ(findings(), "");
}

TEST_F(InsertionTest, SplitPromotesTheMiddleWhereverThePendingKeyFalls) {
  // Order 2: the full root holds B D F H; each case adds one key and names the key that rises.
  struct Case {
    std::string pending;
    std::string lower, middle, upper;  // first bytes of the keys of each part
  };
  const Case cases[] = {
      {"A", "AB", "D", "FH"}, {"C", "BC", "D", "FH"}, {"E", "BD", "E", "FH"},
      {"G", "BD", "F", "GH"}, {"I", "BD", "F", "HI"},
  };
  for (const Case& c : cases) {
    dir.write(kName, "");
    ::remove(dir.file(kName).c_str());
    openIndex(1, 2, 10);
    for (const char* key : {"B", "D", "F", "H"}) {
      ASSERT_EQ(insert(key, key[0]), BtreeStatus::Ok);
    }
    ASSERT_EQ(insert(c.pending, c.pending[0]), BtreeStatus::Ok);
    const std::string bytes = fileBytes();
    const size_t s = 10 + 4 * 9;  // node size for K 1, M 2
    auto keysOf = [&](size_t position) {
      std::string keys;
      for (int i = 0; i < u16At(bytes, position + 8); ++i) {
        keys += bytes[position + 10 + static_cast<size_t>(i) * 9];
      }
      return keys;
    };
    EXPECT_EQ(keysOf(16), c.lower) << c.pending;
    EXPECT_EQ(keysOf(16 + s), c.upper) << c.pending;
    EXPECT_EQ(keysOf(16 + 2 * s), c.middle) << c.pending;
    EXPECT_EQ(u32At(bytes, 16 + 2 * s + 10 + 1), static_cast<uint32_t>(c.middle[0]))
        << "the promoted key keeps its value";
    EXPECT_EQ(findings(), "") << c.pending;
    ASSERT_EQ(engine.btreeClose(area()), 0);
  }
}

TEST_F(InsertionTest, DuplicatesAreRefusedWithTheStoredValueAndNoWrite) {
  openIndex();
  ASSERT_EQ(insert("AB", 5), BtreeStatus::Ok);
  ASSERT_EQ(insert("LONGER THAN TWELVE", 6), BtreeStatus::Ok);
  const std::string before = fileBytes();
  struct Case {
    std::string key;
    int32_t stored;
  };
  const Case cases[] = {
      {"AB", 5},           {"AB          ", 5},        {"AB          extra", 5},
      {"LONGER THAN ", 6}, {"LONGER THAN TWELVE!", 6},
  };
  for (const Case& c : cases) {
    faulty.clearFaults();
    int32_t value = 99;
    EXPECT_EQ(engine.btreeInsert(c.key, area(), value), BtreeStatus::KeyExists) << c.key;
    EXPECT_EQ(value, c.stored) << c.key;
    EXPECT_EQ(faulty.count(FileOp::Write), 0) << c.key;
  }
  EXPECT_EQ(fileBytes(), before);
  EXPECT_EQ(fileBytes().substr(26 + 20, 12), "LONGER THAN ") << "stored cut to keyLength";
}

TEST_F(InsertionTest, KeysOrderAsUnsignedBytes) {
  openIndex();
  const std::vector<std::string> keys{
      driverKey("ABCD", 1),   driverKey("ABCD", 256), driverKey("ABCD", 255),
      std::string("\x80", 1), std::string("\x7F", 1), "AB",
      std::string("AB\0", 3),
  };
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_EQ(insert(keys[i], static_cast<int32_t>(i)), BtreeStatus::Ok);
  }
  std::vector<std::string> walked;
  for (const auto& [key, value] : walkForward()) {
    walked.push_back(key);
  }
  const std::vector<std::string> expected{
      padded(std::string("AB\0", 3)), padded("AB"),
      padded(driverKey("ABCD", 256)), padded(driverKey("ABCD", 1)),
      padded(driverKey("ABCD", 255)), padded(std::string("\x7F", 1)),
      padded(std::string("\x80", 1)),
  };
  EXPECT_EQ(walked, expected);
}

TEST_F(InsertionTest, AscendingKeysLeaveEveryNodeButTheRightmostAtOrder) {
  openIndex(4, 3, 10);
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(insert(numbered(i), i), BtreeStatus::Ok);
  }
  const IndexReport report = validateIndexFile(host, kName);
  EXPECT_TRUE(report.sound());
  EXPECT_EQ(report.shape.keyCount, 500u);
  // With order 3, each level but its rightmost node holds exactly 3 entries.
  EXPECT_EQ(report.shape.maxFill, 6u);
  std::string bytes = fileBytes();
  const uint32_t nodeSize = report.shape.nodeSize;
  int atOrder = 0, other = 0;
  for (uint32_t p = 16; p < bytes.size(); p += nodeSize) {
    (u16At(bytes, p + 8) == 3 ? atOrder : other) += 1;
  }
  EXPECT_LE(other, static_cast<int>(report.shape.depth));  // one rightmost node per level
  EXPECT_GT(atOrder, 100);
}

TEST_F(InsertionTest, OrderOfWrites) {
  openIndex(1, 1, 10);  // order 1: every third key splits
  WriteLog log(faulty);
  BtreeEngine logged(log);  // the engine holds no state: any engine can work on the block
  const uint32_t s = 28;
  auto put = [&](const char* key) {
    log.clear();
    int32_t value = key[0];
    EXPECT_EQ(logged.btreeInsert(key, area(), value), BtreeStatus::Ok) << key;
    return log.writes();
  };
  EXPECT_EQ(put("B"), (std::vector<uint32_t>{16, 0}));  // first root: node, header
  EXPECT_EQ(put("D"), (std::vector<uint32_t>{16}));     // plain insert: the leaf only
  // Root split: lower half, upper half, header; then the new root and the header.
  EXPECT_EQ(put("F"), (std::vector<uint32_t>{16, 16 + s, 0, 16 + 2 * s, 0}));
  EXPECT_EQ(put("H"), (std::vector<uint32_t>{16 + s}));
  // A leaf split below a root with room: lower, upper, header, then the parent.
  EXPECT_EQ(put("J"), (std::vector<uint32_t>{16 + s, 16 + 3 * s, 0, 16 + 2 * s}));
  EXPECT_EQ(findings(), "");
}

TEST_F(InsertionTest, HeightFactorLimitsTheDescent) {
  // heightFactor 1: the first key goes in without reading a node; every later descent fails.
  openIndex(1, 1, 1);
  EXPECT_EQ(insert("A", 1), BtreeStatus::Ok);
  EXPECT_EQ(insert("B", 2), BtreeStatus::HeightFactorTooSmall);
  int32_t value = 0;
  EXPECT_EQ(engine.btreeFind("A", area(), value), BtreeStatus::HeightFactorTooSmall);
  ASSERT_EQ(engine.btreeClose(area()), 0);
  ::remove(dir.file(kName).c_str());

  // heightFactor 2: a one-level tree works; the insertion that splits the root succeeds, then
  // every descent fails.
  openIndex(1, 1, 2);
  EXPECT_EQ(insert("A", 1), BtreeStatus::Ok);
  EXPECT_EQ(insert("B", 2), BtreeStatus::Ok);
  EXPECT_EQ(insert("C", 3), BtreeStatus::Ok);  // splits the root: two levels
  EXPECT_EQ(insert("D", 4), BtreeStatus::HeightFactorTooSmall);
  EXPECT_EQ(engine.btreeFind("A", area(), value), BtreeStatus::HeightFactorTooSmall);
  EXPECT_EQ(engine.btreeFind("B", area(), value), BtreeStatus::Ok) << "the root holds B";
  EXPECT_EQ(findings(), "");
  reopen(3);
  EXPECT_EQ(insert("D", 4), BtreeStatus::Ok);
}

TEST_F(InsertionTest, ModelOfRandomKeysWithDuplicatesAndShortKeys) {
  // Seeded random keys of 0 to 14 bytes over a small alphabet, so that duplicates, keys that
  // differ only by trailing blanks and keys cut at keyLength all occur.
  for (const uint16_t order : {1, 2, 20}) {
    ::remove(dir.file(kName).c_str());
    openIndex(6, order, 12);
    std::map<std::string, int32_t> model;
    uint32_t seed = 12345u + order;
    auto random = [&seed] {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) & 0x7FFF;
    };
    for (int i = 0; i < 3000; ++i) {
      std::string key;
      const uint32_t length = random() % 15;
      for (uint32_t j = 0; j < length; ++j) {
        key.push_back("AB \x01\xFF"[random() % 5]);
      }
      const std::string stored = padded(key.substr(0, std::min<size_t>(key.size(), 6)), 6);
      int32_t value = i;
      const BtreeStatus status = engine.btreeInsert(key, area(), value);
      auto [where, added] = model.emplace(stored, i);
      ASSERT_EQ(status, added ? BtreeStatus::Ok : BtreeStatus::KeyExists) << i;
      if (!added) {
        ASSERT_EQ(value, where->second) << i << " key of " << key.size();
      }
      if (i % 250 == 0) {
        ASSERT_EQ(findings(), "") << "after " << i << " with order " << order;
      }
    }
    EXPECT_EQ(findings(), "");
    EXPECT_EQ(walkForward(), model) << "order " << order;
    reopen(12);
    EXPECT_EQ(walkForward(), model) << "order " << order << " after reopening";
    ASSERT_EQ(engine.btreeClose(area()), 0);
  }
}

}  // namespace
}  // namespace rozudida::btree::testing
