// Every positioning, read and write of a deletion that replaces an inner key and repairs two
// levels, failing in turn: 1 while descending, 6 after; the file still opens and can be walked.
#include <gtest/gtest.h>

#include "index_fixture.h"

namespace rozudida::btree::testing {
namespace {

class DeletionFaultsTest : public IndexFaultTest {
 protected:
  void SetUp() override {
    openIndex(kKeyLength, kOrder, kHeightFactor);
    for (char k = 'A'; k <= 'O'; ++k) {
      ASSERT_EQ(insert(std::string(1, k), k), BtreeStatus::Ok);
    }
    keepBase();
  }
  // Calls of `op` made by a clean deletion of `key`.
  int callsOfCleanDelete(FileOp op, char key) {
    return callsOf(op, [&] {
      int32_t value = 0;
      EXPECT_EQ(engine.btreeDelete(std::string(1, key), area(), value), BtreeStatus::Ok);
      EXPECT_EQ(findings(), "");
    });
  }
};

TEST_F(DeletionFaultsTest, EachCallFailingInTurn) {
  // The inner key whose deletion writes the most: successor walk plus merges up the tree.
  char chosen = 0;
  int most = 0;
  for (char k = 'A'; k <= 'O'; ++k) {
    const int writes = callsOfCleanDelete(FileOp::Write, k);
    if (writes > most) {
      most = writes;
      chosen = k;
    }
  }
  ASSERT_GE(most, 7) << "a deletion with a merge at two levels";
  const std::string key(1, chosen);

  for (const FileOp op : {FileOp::Seek, FileOp::Read, FileOp::Write}) {
    const int descent = callsOf(op, [&] {
      int32_t value = 0;
      ASSERT_EQ(engine.btreeFind(key, area(), value), BtreeStatus::Ok);
    });
    const int whole = callsOfCleanDelete(op, chosen);
    ASSERT_GT(whole, descent);

    failEachInTurn(op, whole, [&](int n) {
      const std::string context = std::string("key ") + chosen + ", call " + std::to_string(n) + " of kind " +
                                  std::to_string(static_cast<int>(op));
      int32_t value = -1;
      const BtreeStatus status = engine.btreeDelete(key, area(), value);
      if (n <= descent) {
        EXPECT_EQ(status, BtreeStatus::NotFound) << context;
        EXPECT_EQ(value, -1) << context;
      } else {
        EXPECT_EQ(status, BtreeStatus::IoError) << context;
        EXPECT_EQ(value, chosen) << context << ": the value is handed back before the failure";
      }
      ASSERT_EQ(engine.btreeClose(area()), 0);
      if (n <= descent) {
        EXPECT_EQ(fileBytes(), base_) << context << ": a failed descent changes nothing";
      }
      // The file still opens, and a walk over it ends.
      WorkAreaBlock block(kKeyLength, kOrder, kHeightFactor);
      ASSERT_EQ(engine.btreeOpen(kName, kKeyLength, kOrder, kHeightFactor, block.area), BtreeStatus::Ok)
          << context;
      std::string out(1, '?');
      int steps = 0;
      engine.btreeFind(std::string(1, '\0'), block.area, value);
      while (engine.btreeNext(out, block.area, value) == BtreeStatus::Ok && steps < 100) {
        ++steps;
      }
      EXPECT_LT(steps, 100) << context;
      EXPECT_EQ(engine.btreeClose(block.area), 0);
    });
  }
}

TEST_F(DeletionFaultsTest, AFailedWriteNeverLeavesANodeBothFreeAndLinked) {
  // Every write of every deletion (merges at one and two levels among them) fails in turn; the
  // same work area then takes more keys, which allocates released nodes. A failed write may leave
  // an underfull node or a leaked one, and a failed parent write after the merged left node went
  // out shows the right node's entries (and children) from both sides; but no node is ever handed
  // out again while the tree links it, so the later keys all land and nothing else is damaged.
  int cases = 0;
  for (char key = 'A'; key <= 'O'; ++key) {
    const int writes = callsOfCleanDelete(FileOp::Write, key);
    failEachInTurn(FileOp::Write, writes, [&](int n) {
      const std::string context = std::string("key ") + key + ", write " + std::to_string(n);
      int32_t value = 0;
      EXPECT_EQ(engine.btreeDelete(std::string(1, key), area(), value), BtreeStatus::IoError) << context;
      faulty.clearFaults();
      for (char added = 'a'; added <= 'z'; ++added) {
        ASSERT_EQ(insert(std::string(1, added), added), BtreeStatus::Ok) << context;
      }
      for (char added = 'a'; added <= 'z'; ++added) {
        EXPECT_EQ(engine.btreeFind(std::string(1, added), area(), value), BtreeStatus::Ok)
            << context << ", key " << added;
      }
      EXPECT_EQ(findings({FindingKind::Fill, FindingKind::Orphan, FindingKind::KeyRange,
                          FindingKind::ReachedTwice}),
                "")
          << context;
      ASSERT_EQ(engine.btreeClose(area()), 0);
      ++cases;
    });
  }
  EXPECT_GT(cases, 60);
}

}  // namespace
}  // namespace rozudida::btree::testing
