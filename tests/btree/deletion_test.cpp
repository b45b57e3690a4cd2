// Deletion: removal, successor replacement, borrows, merges, the shrinking root, the free list and
// the order of writes.
#include <gtest/gtest.h>

#include "index_fixture.h"
#include "write_log.h"

namespace rozudida::btree::testing {
namespace {

class DeletionTest : public IndexTest {
 protected:
  // Order 2, one-byte keys: node size 10 + 4 * 9 = 46.
  static constexpr uint32_t kS = 46;
  void build(std::string_view keys) {
    openIndex(1, 2, 10);
    for (char k : keys) {
      ASSERT_EQ(insert(std::string(1, k), k), BtreeStatus::Ok);
    }
  }
  // The keys of the node at `position`, as one string.
  std::string keysAt(uint32_t position) {
    const std::string bytes = fileBytes();
    std::string keys;
    for (int i = 0; i < u16At(bytes, position + 8); ++i) {
      keys += bytes.at(position + 10 + static_cast<size_t>(i) * 9);
    }
    return keys;
  }
  // Deletes through a logging engine; the status, and the positions written in order.
  std::pair<BtreeStatus, std::vector<uint32_t>> remove(char key) {
    WriteLog log(faulty);
    BtreeEngine logged(log);
    int32_t value = 0;
    const BtreeStatus status = logged.btreeDelete(std::string(1, key), area(), value);
    if (status == BtreeStatus::Ok) {
      EXPECT_EQ(value, key) << "the removed key's value";
    }
    return {status, log.writes()};
  }
  uint32_t root() { return area().headerCopy().rootPosition; }
  uint32_t freeHead() { return area().headerCopy().freeListHead; }
  bool has(char key) {
    int32_t value = 0;
    return engine.btreeFind(std::string(1, key), area(), value) == BtreeStatus::Ok;
  }
};

using Writes = std::vector<uint32_t>;
const auto kOk = BtreeStatus::Ok;

TEST_F(DeletionTest, TheOnlyKeyLeavesAnEmptyIndexWhoseNodeIsReused) {
  build("A");
  // The leaf is written by the removal, then released with the header.
  EXPECT_EQ(remove('A'), std::make_pair(kOk, Writes{16, 16, 0}));
  EXPECT_EQ(root(), 0u);
  EXPECT_EQ(freeHead(), 16u);
  EXPECT_EQ(fileBytes().size(), 16u + kS);
  EXPECT_EQ(u32At(fileBytes(), 4), 0u);
  EXPECT_EQ(findings(), "");
  ASSERT_EQ(insert("B", 'B'), kOk);
  EXPECT_EQ(root(), 16u);
  EXPECT_EQ(fileBytes().size(), 16u + kS) << "the released node is reused";
  EXPECT_EQ(findings(), "");
}

TEST_F(DeletionTest, ARootLeafNeverRepairs) {
  build("ABC");
  EXPECT_EQ(remove('A'), std::make_pair(kOk, Writes{16}));
  EXPECT_EQ(remove('C'), std::make_pair(kOk, Writes{16}));
  EXPECT_EQ(keysAt(16), "B");
  EXPECT_EQ(findings(), "");
}

TEST_F(DeletionTest, AnInnerKeyIsReplacedByItsSuccessor) {
  build("ABCDEFGHIJ");  // [AB] C [DE] F [GHIJ]
  ASSERT_EQ(keysAt(root()), "CF");
  // Delete F: its successor G takes its place; the inner node, then the leaf, are written.
  EXPECT_EQ(remove('F'), std::make_pair(kOk, Writes{root(), 16 + 3 * kS}));
  EXPECT_FALSE(has('F'));
  EXPECT_TRUE(has('G'));
  EXPECT_EQ(view().pathDepth(), 1) << "G is found in the root";
  EXPECT_EQ(keysAt(root()), "CG");
  EXPECT_EQ(keysAt(16 + 3 * kS), "HIJ");
  EXPECT_EQ(findings(), "");
}

TEST_F(DeletionTest, BorrowFromTheRightWithNoEntriesMoved) {
  build("ABCDEF");  // [AB] C [DEF]
  ASSERT_EQ(keysAt(root()), "C");
  const uint32_t leftLeaf = 16, rightLeaf = 16 + kS;
  // The removal writes the leaf; the borrow writes R, U and the parent.
  EXPECT_EQ(remove('A'), std::make_pair(kOk, Writes{leftLeaf, rightLeaf, leftLeaf, root()}));
  EXPECT_EQ(keysAt(leftLeaf), "BC");  // the separator came down
  EXPECT_EQ(keysAt(root()), "D");     // the sibling's first key went up
  EXPECT_EQ(keysAt(rightLeaf), "EF");
  EXPECT_EQ(findings(), "");
}

TEST_F(DeletionTest, BorrowFromTheRightMovesHalfTheSurplus) {
  build("ABCDE");  // [AB] C [DE]
  for (char k : {'F', 'G'}) {
    ASSERT_EQ(insert(std::string(1, k), k), kOk);  // [AB] C [DEFG]
  }
  ASSERT_EQ(keysAt(16 + kS), "DEFG");
  ASSERT_EQ(remove('A').first, kOk);  // U [B], sibling 4: k = (4 - 2) / 2 = 1
  EXPECT_EQ(keysAt(16), "BCD");
  EXPECT_EQ(keysAt(root()), "E");
  EXPECT_EQ(keysAt(16 + kS), "FG");
  EXPECT_EQ(findings(), "");
}

TEST_F(DeletionTest, MergeWithTheRightSiblingAndTheRootLosesALevel) {
  build("ABCDE");  // [AB] C [DE], root at 16 + 2S
  const uint32_t oldRoot = root();
  // The removal writes the leaf. Merge: the left leaf, the parent, then the released right leaf
  // with the header (a node is listed free only once nothing links it); then the empty root is
  // released with the header.
  EXPECT_EQ(remove('A'), std::make_pair(kOk, Writes{16, 16, oldRoot, 16 + kS, 0, oldRoot, 0}));
  EXPECT_EQ(root(), 16u) << "the merged node became the root";
  EXPECT_EQ(keysAt(16), "BCDE");
  EXPECT_EQ(freeHead(), oldRoot);
  EXPECT_EQ(u32At(fileBytes(), oldRoot + 4), 16u + kS) << "last released first on the list";
  EXPECT_EQ(findings(), "");

  // The old root's position is never served from its image as the root.
  view().setNodePosition(oldRoot);
  ASSERT_TRUE(readNode(openIndexView()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(view().current()), kS),
            fileBytes().substr(oldRoot, kS));
  // And the next allocations take the released nodes, not the file's end.
  const size_t length = fileBytes().size();
  for (char k : {'F', 'G'}) {
    ASSERT_EQ(insert(std::string(1, k), k), kOk);  // the root splits: two nodes needed
  }
  EXPECT_EQ(fileBytes().size(), length);
  EXPECT_EQ(findings(), "");
}

TEST_F(DeletionTest, TheLastChildIsRepairedWithItsLeftSibling) {
  // [AC] E [GI] K [MO]; removing M from the last leaf.
  const uint32_t middle = 16 + kS, last = 16 + 3 * kS;
  struct Case {
    const char* extra;  // keys added to the middle leaf first
    std::string middleAfter, lastAfter, parentAfter;
  };
  const Case cases[] = {
      {"", "GIKO", "", "E"},    // the left sibling holds order: merge into it
      {"J", "GI", "KO", "EJ"},  // it holds order + 1: borrow with k = 0, J goes up
  };
  for (const Case& c : cases) {
    ::remove(dir.file(kName).c_str());
    build("ACEGIKMO");
    for (const char* k = c.extra; *k != 0; ++k) {
      ASSERT_EQ(insert(std::string(1, *k), *k), kOk);
    }
    const uint32_t parent = root();
    ASSERT_EQ(keysAt(last), "MO");
    const auto [status, writes] = remove('M');
    EXPECT_EQ(status, kOk);
    EXPECT_EQ(keysAt(middle), c.middleAfter) << c.extra;
    EXPECT_EQ(keysAt(parent), c.parentAfter) << c.extra;
    if (c.lastAfter.empty()) {
      // Removal, then L, the parent, and the released U with the header.
      EXPECT_EQ(writes, (Writes{last, middle, parent, last, 0}));
      EXPECT_EQ(freeHead(), last);
    } else {
      EXPECT_EQ(keysAt(last), c.lastAfter);
      EXPECT_EQ(writes, (Writes{last, last, middle, parent})) << "removal, then U, L, parent";
    }
    EXPECT_EQ(findings(), "") << c.extra;
    ASSERT_EQ(engine.btreeClose(area()), 0);
  }
}

TEST_F(DeletionTest, AMiddleChildTakesItsRightSiblingEvenWhenTheLeftIsFatter) {
  build("ABCDEFGH");                 // [AB] C [DE] F [GH]
  ASSERT_EQ(insert("0", '0'), kOk);  // [0AB] C [DE] F [GH]
  ASSERT_EQ(remove('D').first, kOk);
  EXPECT_EQ(keysAt(16 + kS), "EFGH");
  EXPECT_EQ(keysAt(root()), "C");
  EXPECT_EQ(keysAt(16), "0AB");
  EXPECT_EQ(findings(), "");
}

TEST_F(DeletionTest, MissingKeysAndEmptyIndexesGiveOneAndWriteNothing) {
  build("");
  EXPECT_EQ(remove('A'), std::make_pair(BtreeStatus::NotFound, Writes{}));
  ASSERT_EQ(insert("B", 'B'), kOk);
  const std::string before = fileBytes();
  int32_t value = 77;
  EXPECT_EQ(engine.btreeDelete("C", area(), value), BtreeStatus::NotFound);
  EXPECT_EQ(value, 77);
  EXPECT_EQ(fileBytes(), before);
}

TEST_F(DeletionTest, AShortKeyRemovesTheKeyPaddedWithBlanks) {
  openIndex(4, 2, 10);
  ASSERT_EQ(insert("AB", 1), kOk);
  ASSERT_EQ(insert("AB!", 2), kOk);
  int32_t value = 0;
  EXPECT_EQ(engine.btreeDelete("AB", area(), value), kOk);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(engine.btreeFind("AB  ", area(), value), BtreeStatus::NotFound);
  EXPECT_EQ(engine.btreeFind("AB!", area(), value), kOk);
}

TEST_F(DeletionTest, ADescentThatFailsIsReportedAsNotFound) {
  build("ABCDEFGH");
  reopen(10);
  faulty.failAt(FileOp::Read, 1);
  int32_t value = 0;
  EXPECT_EQ(engine.btreeDelete("A", area(), value), BtreeStatus::NotFound);
  faulty.clearFaults();
  reopen(2);  // descents may visit one level: the leaves are out of reach
  EXPECT_EQ(engine.btreeDelete("A", area(), value), BtreeStatus::NotFound);
  reopen(3);
  EXPECT_EQ(engine.btreeDelete("A", area(), value), kOk);
}

}  // namespace
}  // namespace rozudida::btree::testing
