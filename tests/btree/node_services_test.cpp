// readNode, writeBack, allocateNode, releaseNode and the buffer swaps, on a real file.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>

#include "index_fixture.h"

namespace rozudida::btree::testing {
namespace {

class NodeServicesTest : public IndexTest {
 protected:
  void SetUp() override { openIndex(4, 1, 6); }  // S = 2*12 + 10 = 34 bytes
  uint32_t nodeSize() { return view().nodeSize(); }
  // Allocates a node, gives it one entry and writes it (and the header).
  uint32_t writeNewNode(char keyByte) {
    const OpenIndex index = openIndexView();
    EXPECT_TRUE(allocateNode(index));
    const dbfiles::IndexNode node = view().currentNode();
    std::memset(node.entry(0).key(), keyByte, 4);
    node.entry(0).setDataValue(static_cast<uint8_t>(keyByte));
    node.entry(0).setRightChild(0);
    node.setEntryCount(1);
    EXPECT_TRUE(writeBack(index));
    return node.selfPosition();
  }
};

TEST_F(NodeServicesTest, AllocationAppendsThenReusesTheLastReleased) {
  const OpenIndex index = openIndexView();
  EXPECT_EQ(writeNewNode('a'), 16u);
  EXPECT_EQ(writeNewNode('b'), 16u + nodeSize());
  EXPECT_EQ(area().headerCopy().nextNodePosition, 16u + 2 * nodeSize());
  EXPECT_EQ(fileBytes().size(), 16u + 2 * nodeSize());

  // Release both: the free list is last released first.
  view().setNodePosition(16);
  ASSERT_TRUE(readNode(index));
  ASSERT_TRUE(releaseNode(index));
  view().setNodePosition(16 + nodeSize());
  ASSERT_TRUE(readNode(index));
  ASSERT_TRUE(releaseNode(index));
  EXPECT_EQ(area().headerCopy().freeListHead, 16u + nodeSize());
  const std::string bytes = fileBytes();
  EXPECT_EQ(u32At(bytes, 8), 16u + nodeSize());       // header written
  EXPECT_EQ(u32At(bytes, 16 + nodeSize() + 4), 16u);  // link to the first released
  EXPECT_EQ(u16At(bytes, 16 + 8), 1);                 // entryCount kept

  EXPECT_EQ(writeNewNode('c'), 16u + nodeSize());
  EXPECT_EQ(area().headerCopy().freeListHead, 16u);
  EXPECT_EQ(writeNewNode('d'), 16u);
  EXPECT_EQ(area().headerCopy().freeListHead, 0u);
  EXPECT_EQ(fileBytes().size(), 16u + 2 * nodeSize()) << "reuse does not grow the file";
  EXPECT_EQ(area().headerCopy().nextNodePosition, 16u + 2 * nodeSize());
}

TEST_F(NodeServicesTest, TheRootIsServedFromTheRootCopyOnceWritten) {
  int32_t value = 1;
  ASSERT_EQ(insert("AAAA", value), BtreeStatus::Ok);  // the root at 16, written
  const OpenIndex index = openIndexView();
  faulty.clearFaults();
  view().setNodePosition(16);
  ASSERT_TRUE(readNode(index));
  EXPECT_EQ(faulty.count({FileOp::Seek, FileOp::Read}), 0);
  EXPECT_EQ(view().currentNode().entryCount(), 1);

  // Right after an open the root copy is empty: the root comes from the file.
  reopen(6);
  faulty.clearFaults();
  view().setNodePosition(16);
  ASSERT_TRUE(readNode(openIndexView()));
  EXPECT_EQ(faulty.count(FileOp::Read), 1);
}

TEST_F(NodeServicesTest, WriteBackClearsEachFlagBeforeItsWriteAndKeepsTheHeaderPending) {
  const OpenIndex index = openIndexView();
  ASSERT_TRUE(allocateNode(index));
  faulty.failAt(FileOp::Write, 1);
  EXPECT_FALSE(writeBack(index));     // the node write fails
  EXPECT_FALSE(view().nodeDirty());   // not retried
  EXPECT_TRUE(view().headerDirty());  // the header goes out next time
  faulty.clearFaults();
  EXPECT_TRUE(writeBack(index));
  EXPECT_EQ(faulty.count(FileOp::Write), 1);
  EXPECT_EQ(u32At(fileBytes(), 0), 16u + nodeSize());

  // Nothing dirty: nothing written.
  faulty.clearFaults();
  EXPECT_TRUE(writeBack(index));
  EXPECT_EQ(faulty.count({FileOp::Seek, FileOp::Write}), 0);
}

TEST_F(NodeServicesTest, AFullDiskFailsTheAllocationBeforeAnythingIsWritten) {
  const OpenIndex index = openIndexView();
  ASSERT_EQ(writeNewNode('a'), 16u);
  view().setNodePosition(16);
  ASSERT_TRUE(readNode(index));
  view().currentNode().setEntryCount(0);  // a change that must not reach the file yet
  view().setNodeDirty(true);
  const std::string before = fileBytes();
  faulty.failAt(FileOp::Reserve, 1);
  EXPECT_FALSE(allocateNode(index));
  EXPECT_EQ(fileBytes(), before);
  EXPECT_EQ(area().headerCopy().nextNodePosition, 16u + nodeSize());
}

// Every service that reads, writes, builds, releases or exchanges a node buffer forgets the last
// descent: the next one resumes only from a current buffer and a path nothing has touched since.
TEST_F(NodeServicesTest, EveryServiceForgetsTheLastDescent) {
  ASSERT_EQ(writeNewNode('a'), 16u);
  const OpenIndex index = openIndexView();
  struct Case {
    const char* name;
    std::function<bool()> call;
  };
  // In this order: each leaves what the next needs.
  const Case cases[] = {
      {"readNode",
       [&] {
         view().setNodePosition(16);
         return readNode(index);
       }},
      {"writeBack",
       [&] {
         view().setNodeDirty(true);
         return writeBack(index);
       }},
      {"writeBackPart",
       [&] {
         view().setNodeDirty(true);
         return writeBackPart(index, 10);
       }},
      {"allocateNode", [&] { return allocateNode(index); }},
      {"releaseNode", [&] { return releaseNode(index); }},
      {"swapSecond",
       [&] {
         swapSecond(index);
         return true;
       }},
      {"swapThird",
       [&] {
         swapThird(index);
         return true;
       }},
  };
  for (const Case& c : cases) {
    view().setDescentState(
        static_cast<uint16_t>(kDescentResumable | kDescentRightEdge | (1 << kDescentLevelShift)));
    ASSERT_TRUE(c.call()) << c.name;
    EXPECT_EQ(view().descentState(), 0) << c.name;
  }
}

// The swaps move roles between the three buffers, never bytes: after any sequence each role
// plays one buffer of its own, every buffer holds what it held, the root copy stays where it is,
// and nodeDirty stays with the role.
TEST_F(NodeServicesTest, SwapsMoveRolesNeverBytes) {
  const OpenIndex index = openIndexView();
  std::byte* buffers[3] = {view().current(), view().second(), view().third()};
  for (int i = 0; i < 3; ++i) {
    std::memset(buffers[i], 'a' + i, nodeSize());
  }
  std::memset(view().rootCopy(), 'r', nodeSize());
  const std::byte* const rootCopy = view().rootCopy();
  int role[3] = {0, 1, 2};  // current, second, third: which buffer each plays
  view().setNodeDirty(true);
  const auto expectRoles = [&](int step) {
    const std::byte* seen[3] = {view().current(), view().second(), view().third()};
    for (int r = 0; r < 3; ++r) {
      ASSERT_EQ(seen[r], buffers[role[r]]) << "step " << step << ", role " << r;
      ASSERT_EQ(seen[r][nodeSize() - 1], std::byte('a' + role[r])) << "step " << step;
    }
    ASSERT_EQ(view().rootCopy(), rootCopy);
    ASSERT_EQ(view().rootCopy()[0], std::byte{'r'});
    ASSERT_TRUE(view().nodeDirty()) << "step " << step;
  };
  // Every order of two kinds of swap, up to four in a row.
  for (int sequence = 0; sequence < 16; ++sequence) {
    for (int step = 0; step < 4; ++step) {
      if ((sequence >> step) & 1) {
        swapThird(index);
        std::swap(role[0], role[2]);
      } else {
        swapSecond(index);
        std::swap(role[0], role[1]);
      }
      expectRoles(sequence * 4 + step);
    }
  }
}

TEST_F(NodeServicesTest, NodesThatCannotBeValidAreFailedReads) {
  ASSERT_EQ(writeNewNode('a'), 16u);
  ASSERT_EQ(writeNewNode('b'), 16u + nodeSize());
  const std::string good = fileBytes();
  struct Case {
    const char* what;
    size_t offset;  // in the node at 16 + S
    std::string bytes;
    uint32_t readAt;
  };
  const uint32_t second = 16 + nodeSize();
  const Case cases[] = {
      {"entryCount above 2M", 8, std::string("\x03\x00", 2), second},
      {"selfPosition of another node", 0, std::string("\x10\0\0\0", 4), second},
      {"leftChild beyond the nodes", 4, std::string("\x54\0\0\0", 4), second},  // 16 + 2S
      {"position between nodes", 0, "", second + 1},
      {"position at the end", 0, "", 16 + 2 * nodeSize()},
      {"position of the header", 0, "", 0},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    bad.replace(second + c.offset, c.bytes.size(), c.bytes);
    replaceFile(bad, 6);
    view().setNodePosition(c.readAt);
    EXPECT_FALSE(readNode(openIndexView())) << c.what;
  }
  replaceFile(good, 6);
  view().setNodePosition(second);
  EXPECT_TRUE(readNode(openIndexView()));
}

TEST_F(NodeServicesTest, AShortReadOrWriteIsAFailure) {
  ASSERT_EQ(writeNewNode('a'), 16u);
  const OpenIndex index = openIndexView();
  faulty.shortWriteAt(1, 10);
  view().setNodeDirty(true);
  EXPECT_FALSE(writeBack(index));
  faulty.clearFaults();
  // A file cut inside its last node: reading that node gets fewer bytes than S.
  std::string bytes = fileBytes();
  bytes.resize(bytes.size() - 5);
  replaceFile(bytes, 6);
  view().setNodePosition(16);
  EXPECT_FALSE(readNode(openIndexView()));
}

}  // namespace
}  // namespace rozudida::btree::testing
