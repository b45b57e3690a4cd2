// Exact and prefix search, stepping both ways, and the position states they leave.
#include <gtest/gtest.h>

#include "index_fixture.h"

namespace rozudida::btree::testing {
namespace {

class SteppingTest : public IndexTest {
 protected:
  // Order 1 over 4-byte keys "B00" .. in steps of 2, so that there are gaps; three levels.
  void SetUp() override { openIndex(4, 1, 10); }
  void fill(int count) {
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(insert(key(2 * i), 2 * i), BtreeStatus::Ok);
    }
  }
  static std::string key(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "B%02d", i);
    return padded(text, 4);
  }
  // The status, and the key returned (empty unless 0).
  std::pair<BtreeStatus, std::string> next() { return step(&BtreeEngine::btreeNext); }
  std::pair<BtreeStatus, std::string> prev() { return step(&BtreeEngine::btreePrev); }
  std::pair<BtreeStatus, std::string> nextPrefix() { return step(&BtreeEngine::btreeNextPrefix); }
  std::pair<BtreeStatus, std::string> step(BtreeStatus (BtreeEngine::*op)(std::string&, BtreeWorkArea&,
                                                                          int32_t&)) {
    std::string out(4, '?');
    int32_t value = -1;
    const BtreeStatus status = (engine.*op)(out, area(), value);
    if (status != BtreeStatus::Ok) {
      EXPECT_EQ(out, "????") << "arguments unchanged on " << static_cast<int>(status);
      return {status, ""};
    }
    return {status, out};
  }
  BtreeStatus find(std::string_view k) {
    int32_t value = 0;
    return engine.btreeFind(k, area(), value);
  }
};

const auto kOk = BtreeStatus::Ok;
const auto kNone = BtreeStatus::NotFound;

TEST_F(SteppingTest, WalksBothWaysFromFoundKeysAndGaps) {
  fill(20);  // B00 B02 .. B38
  // From every stored key: next, prev, and next-then-prev back to it.
  for (int i = 0; i < 40; i += 2) {
    ASSERT_EQ(find(key(i)), kOk);
    EXPECT_EQ(next(), i < 38 ? std::make_pair(kOk, key(i + 2)) : std::make_pair(kNone, std::string()));
    ASSERT_EQ(find(key(i)), kOk);
    EXPECT_EQ(prev(), i > 0 ? std::make_pair(kOk, key(i - 2)) : std::make_pair(kNone, std::string()));
    if (i < 38) {
      ASSERT_EQ(find(key(i)), kOk);
      ASSERT_EQ(next().first, kOk);
      EXPECT_EQ(prev(), std::make_pair(kOk, key(i))) << i;
    }
  }
  // From every gap: next gives the key above, prev the key below (not skipped).
  for (int i = 1; i < 40; i += 2) {
    ASSERT_EQ(find(key(i)), kNone);
    EXPECT_EQ(next(), i < 39 ? std::make_pair(kOk, key(i + 1)) : std::make_pair(kNone, std::string()));
    ASSERT_EQ(find(key(i)), kNone);
    EXPECT_EQ(prev(), std::make_pair(kOk, key(i - 1))) << i;
  }
  EXPECT_EQ(findings(), "");
}

TEST_F(SteppingTest, BeforeTheFirstAndAfterTheLastKey) {
  fill(20);
  ASSERT_EQ(find(std::string(4, '\0')), kNone);
  EXPECT_EQ(prev().first, kNone);
  ASSERT_EQ(find(std::string(4, '\0')), kNone);
  EXPECT_EQ(next(), std::make_pair(kOk, key(0)));

  ASSERT_EQ(find(std::string(4, '\xFF')), kNone);
  EXPECT_EQ(next().first, kNone);
  ASSERT_EQ(find(std::string(4, '\xFF')), kNone);
  EXPECT_EQ(prev(), std::make_pair(kOk, key(38)));

  // Running off an end empties the position: both directions give 1 until a find.
  ASSERT_EQ(find(key(38)), kOk);
  EXPECT_EQ(next().first, kNone);
  EXPECT_EQ(prev().first, kNone);
  EXPECT_EQ(next().first, kNone);
  EXPECT_EQ(view().pathDepth(), 0);
}

TEST_F(SteppingTest, FullWalksBothWays) {
  fill(50);
  ASSERT_EQ(find(std::string(4, '\0')), kNone);
  for (int i = 0; i < 100; i += 2) {
    ASSERT_EQ(next(), std::make_pair(kOk, key(i)));
  }
  EXPECT_EQ(next().first, kNone);
  ASSERT_EQ(find(std::string(4, '\xFF')), kNone);
  for (int i = 98; i >= 0; i -= 2) {
    ASSERT_EQ(prev(), std::make_pair(kOk, key(i)));
  }
  EXPECT_EQ(prev().first, kNone);
}

TEST_F(SteppingTest, PrevAfterAMissedFindAndNextReturnsTheKeyBefore) {
  // Stepping forward clears the mark of the missed find: prev steps back from what next gave.
  fill(20);
  ASSERT_EQ(find(key(7)), kNone);
  ASSERT_EQ(next(), std::make_pair(kOk, key(8)));
  EXPECT_EQ(prev(), std::make_pair(kOk, key(6)));
  EXPECT_EQ(view().lastFindMissed(), false);
}

TEST_F(SteppingTest, PrefixSearchAndWalk) {
  // Keys ABC0 ABC1 ABD0 AB , and an exact zero-padded one.
  for (const std::string& k :
       std::vector<std::string>{"ABC0", "ABC1", "ABD0", "AB", "AA", std::string("AB\0\0", 4)}) {
    ASSERT_EQ(insert(k, 0), kOk);
  }
  struct Case {
    uint16_t n;
    std::string given;
    BtreeStatus status;
    std::string found;                   // first key returned
    std::vector<std::string> following;  // then btreeNextPrefix until 1
  };
  const std::string zeroAB("AB\0\0", 4);
  const std::vector<Case> cases{
      {3, "ABC", kOk, "ABC0", {"ABC1"}},
      {3, "ABCZZZ", kOk, "ABC0", {"ABC1"}},                      // only the first n bytes count
      {9, "ABC", kOk, "ABC0", {"ABC1"}},                         // n beyond the key: the key's bytes
      {2, "AB", kOk, zeroAB, {"AB  ", "ABC0", "ABC1", "ABD0"}},  // an exact zero-padded match first
      {4, "ABD0", kOk, "ABD0", {}},
      {2, "AC", kNone, "", {}},
      {1, "Z", kNone, "", {}},
      {0, "", kOk, "AA  ", {zeroAB, "AB  ", "ABC0", "ABC1", "ABD0"}},  // empty prefix: every key
  };
  for (const Case& c : cases) {
    std::string k = c.given;
    const std::string original = k;
    int32_t value = -1;
    EXPECT_EQ(engine.btreeFindPrefix(c.n, k, area(), value), c.status) << c.given << "/" << c.n;
    if (c.status != kOk) {
      EXPECT_EQ(k, original);
      continue;
    }
    EXPECT_EQ(k.substr(0, 4), c.found) << c.given << "/" << c.n;
    // A key argument of keyLength bytes or more keeps its length; a shorter one is lengthened.
    EXPECT_EQ(k.size(), std::max<size_t>(original.size(), 4));
    for (const std::string& expected : c.following) {
      EXPECT_EQ(nextPrefix(), std::make_pair(kOk, expected)) << c.given << "/" << c.n;
    }
    EXPECT_EQ(nextPrefix().first, kNone) << c.given << "/" << c.n;
  }
  // After a mismatch the position is on the key that did not match.
  std::string k = "ABC ";
  int32_t value = 0;
  ASSERT_EQ(engine.btreeFindPrefix(3, k, area(), value), kOk);
  ASSERT_EQ(nextPrefix().first, kOk);
  ASSERT_EQ(nextPrefix().first, kNone);  // on ABD0
  EXPECT_EQ(prev(), std::make_pair(kOk, std::string("ABC1")));
}

TEST_F(SteppingTest, NextPrefixAfterAFindComparesTheBytesGiven) {
  for (const char* k : {"AB", "ABC", "ABD", "AC"}) {
    ASSERT_EQ(insert(k, 0), kOk);
  }
  ASSERT_EQ(find("AB"), kOk);
  EXPECT_EQ(nextPrefix(), std::make_pair(kOk, std::string("ABC ")));
  EXPECT_EQ(nextPrefix(), std::make_pair(kOk, std::string("ABD ")));
  EXPECT_EQ(nextPrefix().first, kNone);
}

TEST_F(SteppingTest, EmptyIndex) {
  EXPECT_EQ(find("B00"), kNone);
  EXPECT_EQ(next().first, kNone);
  EXPECT_EQ(prev().first, kNone);
  EXPECT_EQ(nextPrefix().first, kNone);
  std::string k = "B0  ";
  int32_t value = 0;
  EXPECT_EQ(engine.btreeFindPrefix(2, k, area(), value), kNone);
  EXPECT_EQ(next().first, kNone);
  EXPECT_EQ(prev().first, kNone);
}

TEST_F(SteppingTest, ReadFailuresAndHeightLimits) {
  fill(20);    // three levels with order 1
  reopen(10);  // the root copy is empty: every node comes from the file
  // A read failing in the descent of a find is 4; while stepping it is 6.
  faulty.failAt(FileOp::Read, 2);
  EXPECT_EQ(find(key(0)), BtreeStatus::InvalidFileOrWorkArea);
  faulty.clearFaults();
  ASSERT_EQ(find(key(1)), kNone);  // in a leaf
  ASSERT_EQ(find(key(3)), kNone);
  faulty.failAt(FileOp::Read, 1);
  EXPECT_EQ(next().first, BtreeStatus::IoError);
  faulty.clearFaults();
  ASSERT_EQ(find(key(3)), kNone);
  faulty.failAt(FileOp::Seek, 1);
  EXPECT_EQ(prev().first, BtreeStatus::IoError);
  faulty.clearFaults();
  std::string k = "B0  ";
  int32_t value = 0;
  faulty.failAt(FileOp::Read, 1);
  EXPECT_EQ(engine.btreeFindPrefix(2, k, area(), value), BtreeStatus::InvalidFileOrWorkArea);
  faulty.clearFaults();

  // With heightFactor = depth a descent may visit depth - 1 levels: the root's key is found,
  // but stepping from it down to a leaf, and any find that ends in a leaf, fail with 7.
  const IndexReport report = validateIndexFile(host, kName);
  ASSERT_GE(report.shape.depth, 3u);
  reopen(static_cast<uint16_t>(report.shape.depth));
  const uint32_t root = area().headerCopy().rootPosition;
  ASSERT_NE(root, 0u);
  // Find the root's first key (found at level 1), then step forward: down three levels.
  view().setNodePosition(root);
  ASSERT_TRUE(readNode(openIndexView()));
  const std::string rootKey(reinterpret_cast<const char*>(view().currentNode().entry(0).key()), 4);
  ASSERT_EQ(find(rootKey), kOk);
  EXPECT_EQ(next().first, BtreeStatus::HeightFactorTooSmall);
  ASSERT_EQ(find(rootKey), kOk);
  EXPECT_EQ(prev().first, BtreeStatus::HeightFactorTooSmall);
  EXPECT_EQ(find(key(0)), BtreeStatus::HeightFactorTooSmall);
}

}  // namespace
}  // namespace rozudida::btree::testing
