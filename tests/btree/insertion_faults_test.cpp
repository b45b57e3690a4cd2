// Every positioning, read, write and reservation of an insertion that splits two levels, failing
// in turn: 4 while descending, 6 after; the file still opens and holds a sound tree of the keys it
// had (those of a half-written split may be lost, never mixed up).
#include <gtest/gtest.h>

#include "index_fixture.h"

namespace rozudida::btree::testing {
namespace {

class InsertionFaultsTest : public IndexFaultTest {
 protected:
  // Order 1, ascending keys: the root [D H] over full leaf [J L]; inserting N splits the leaf,
  // then the root, and grows a new root.
  void SetUp() override {
    openIndex(kKeyLength, kOrder, kHeightFactor);
    for (const char* key : {"B", "D", "F", "H", "J", "L"}) {
      ASSERT_EQ(insert(key, key[0]), BtreeStatus::Ok);
      before_[padded(key, 1)] = key[0];
    }
    ASSERT_EQ(findings(), "");
    keepBase();
  }

  // Calls of `op` made by the descent alone, and by the whole insertion.
  std::pair<int, int> countCalls(FileOp op) {
    const int descent = callsOf(op, [&] {
      int32_t value = 0;
      EXPECT_EQ(engine.btreeFind("N", area(), value), BtreeStatus::NotFound);
    });
    const int whole = callsOf(op, [&] {
      EXPECT_EQ(insert("N", 'N'), BtreeStatus::Ok);
      EXPECT_EQ(findings(), "");
    });
    return {descent, whole};
  }

  // What survives: the file opens, its tree is sound but for a node whose link never got written
  // (an orphan) or space reserved for a node never counted, and it holds only keys it should.
  void expectSurvivable(const std::string& context) {
    EXPECT_EQ(findings({FindingKind::Orphan, FindingKind::TrailingBytes}), "") << context;
    WorkAreaBlock block(kKeyLength, kOrder, kHeightFactor);
    ASSERT_EQ(engine.btreeOpen(kName, kKeyLength, kOrder, kHeightFactor, block.area), BtreeStatus::Ok)
        << context;
    std::swap(block_->area, block.area);
    for (const auto& [key, value] : walkForward()) {
      const bool known = before_.count(key) != 0 || key == "N";
      EXPECT_TRUE(known) << context << ": unexpected key " << key;
      if (known && key != "N") {
        EXPECT_EQ(value, before_.at(key)) << context;
      }
    }
    std::swap(block_->area, block.area);
    EXPECT_EQ(engine.btreeClose(block.area), 0);
  }

  std::map<std::string, int32_t> before_;
};

TEST_F(InsertionFaultsTest, EachCallFailingInTurn) {
  int cases = 0;
  for (const FileOp op : {FileOp::Seek, FileOp::Read, FileOp::Write, FileOp::Reserve}) {
    const auto [descent, whole] = countCalls(op);
    ASSERT_GT(whole, descent);  // every kind of call happens after the descent too
    // A structured binding is captured through a named copy: clang 14 cannot capture one.
    failEachInTurn(op, whole, [&, descent = descent](int n) {
      const std::string context =
          "call " + std::to_string(n) + " of kind " + std::to_string(static_cast<int>(op));
      const BtreeStatus expected = n <= descent ? BtreeStatus::InvalidFileOrWorkArea : BtreeStatus::IoError;
      EXPECT_EQ(insert("N", 'N'), expected) << context;
      ASSERT_EQ(engine.btreeClose(area()), 0);
      if (n <= descent || (op == FileOp::Reserve && n == 1)) {
        // Nothing was written (the first split reserves before it writes): the file is as it was.
        EXPECT_EQ(fileBytes(), base_) << context;
      }
      expectSurvivable(context);
      ++cases;
    });
  }
  EXPECT_GT(cases, 20);
}

TEST_F(InsertionFaultsTest, ShortWritesAreFailures) {
  const int writes = countCalls(FileOp::Write).second;
  for (int n = 1; n <= writes; ++n) {
    freshBase();
    faulty.shortWriteAt(n, 3);
    EXPECT_EQ(insert("N", 'N'), BtreeStatus::IoError) << n;
    faulty.clearFaults();
    ASSERT_EQ(engine.btreeClose(area()), 0);
  }
}

}  // namespace
}  // namespace rozudida::btree::testing
