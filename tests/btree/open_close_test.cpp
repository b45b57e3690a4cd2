// Sizing, laying out, opening, creating and closing an index.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "index_fixture.h"

namespace rozudida::btree::testing {
namespace {

// Runs the engine against real index files and compares three things after each call: the status,
// the bytes on disk and the state of the work area block. A caller sizes a block from key length,
// order and height factor, opens or creates a file into it, passes that block to insert, find and
// flush, and closes it once. The block carries all the state of one open index, so tests that need
// a second index or a refused open build a block of their own. The fixture's fault layer counts
// file operations and makes chosen ones fail.
TEST(WorkAreaSize, SixteenBitWordCounts) {
  struct Case {
    uint16_t keyLength, order, heightFactor, words;
  };
  // A node takes 10 + 2 * order * (keyLength + 8) bytes. The block is 136 bytes, the key rounded
  // up to an even length, 6 bytes per height level, then four nodes. For 12/20/10 that is 136 + 12
  // + 60 + 4 * 810 = 3448 bytes, or 1724 words; key length 13 gives 136 + 14 + 60 + 4 * 850 = 3610
  // bytes, or 1805 words.
  const Case cases[] = {
      {12, 20, 10, 1724},
      {13, 20, 10, 1805},
      {1, 1, 1, 128},
      // 65,849 bytes wrap to 313: unsupported, but computed as the old arithmetic did.
      {12, 410, 10, 156},
      // The largest parameters wrap at every step, with no overflow on the way.
      {65535, 65535, 65535, 57},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(btreeWorkAreaSize(c.keyLength, c.order, c.heightFactor), c.words)
        << c.keyLength << "/" << c.order << "/" << c.heightFactor;
  }
}

using OpenTest = IndexTest;

TEST_F(OpenTest, NewIndexIsTheSixteenHeaderBytesAndTheBlockIsLaidOut) {
  openIndex(12, 20, 10);
  // The length is given because the text holds zero bytes and would otherwise end after the first
  // one. Low byte first, it reads: next node position 16 (just past the header), root 0, free list
  // head 0, key length 12, order 20.
  const std::string expected("\x10\0\0\0\0\0\0\0\0\0\0\0\x0C\0\x14\0", 16);
  EXPECT_EQ(fileBytes(), expected);

  const WorkAreaView a = view();
  EXPECT_EQ(a.u8(field::kReserved), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(a.at(field::kFileName)), kName);
  EXPECT_EQ(a.nodeSize(), 810);
  EXPECT_EQ(a.heightFactor(), 10);
  // Each reference is the previous one plus the size of what lies there: 136 + 12 for the key, 148
  // + 10 * 6 for the path stack, then 810 for each node.
  EXPECT_EQ(a.u16(field::kKeyBuffer), 136);
  EXPECT_EQ(a.u16(field::kPathStack), 148);
  EXPECT_EQ(a.u16(field::kCurrentNode), 208);
  EXPECT_EQ(a.u16(field::kSecondNode), 1018);
  EXPECT_EQ(a.u16(field::kThirdNode), 1828);
  EXPECT_EQ(a.u16(field::kRootCopy), 2638);
  EXPECT_EQ(2638 + 810, 3448);  // the block's byte total: 1724 words exactly
  EXPECT_FALSE(a.headerDirty());
  EXPECT_FALSE(a.nodeDirty());
  EXPECT_EQ(area().headerCopy(), (dbfiles::IndexHeader{16, 0, 0, 12, 20}));
  EXPECT_TRUE(area().isOpen());
  EXPECT_EQ(findings(), "");
}

TEST_F(OpenTest, ExistingIndexLoadsItsHeaderAndAnEmptyLookupReadsNoNode) {
  openIndex();
  ASSERT_EQ(engine.btreeClose(area()), 0);
  WorkAreaBlock again(12, 20, 10);
  ASSERT_EQ(engine.btreeOpen(kName, 12, 20, 10, again.area), BtreeStatus::Ok);
  EXPECT_EQ(again.area.headerCopy(), (dbfiles::IndexHeader{16, 0, 0, 12, 20}));
  // Counting starts afresh here, so the header read done by the open is left out. With root
  // position 0 the find can answer without touching the file.
  faulty.clearFaults();
  int32_t value = 7;
  EXPECT_EQ(engine.btreeFind("ABC", again.area, value), BtreeStatus::NotFound);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(faulty.count({FileOp::Seek, FileOp::Read}), 0);
  EXPECT_EQ(engine.btreeClose(again.area), 0);
}

TEST_F(OpenTest, OpenUsesDenyNoneFromVersionThree) {
  // The host reports version 7: a second, exclusive open elsewhere must still be possible.
  openIndex();
  const platform::FileHandle other =
      host.open(kName, platform::open_mode::kRead | platform::open_mode::kShareDenyReadWrite);
  EXPECT_NE(other, platform::kNoFile);
  host.close(other);
}

// Each content fails one check of the open. A refused file must keep its bytes, and the block must
// stay closed, so that a close afterwards has nothing to do and gives -1.
TEST_F(OpenTest, RefusalsLeaveTheFileAsItWas) {
  struct Case {
    const char* what;
    std::string content;  // written as the file before the open
    BtreeStatus status;
  };
  const std::string header1220("\x10\0\0\0\0\0\0\0\0\0\0\0\x0C\0\x14\0", 16);
  std::vector<Case> cases;
  // Length 0 is included: an existing empty file is refused like any other short one, not turned
  // into a new index.
  for (size_t n = 0; n < 16; ++n) {
    cases.push_back({"short file", std::string(n, 'x'), BtreeStatus::InvalidFileOrWorkArea});
  }
  std::string otherKey = header1220;
  otherKey[12] = 13;
  cases.push_back({"other key length", otherKey, BtreeStatus::InvalidFileOrWorkArea});
  std::string otherOrder = header1220;
  otherOrder[14] = 10;
  cases.push_back({"other order", otherOrder, BtreeStatus::InvalidFileOrWorkArea});
  // Nodes start at 16 + k * 810, so 16 and 826 are possible values for the next position and 17 is
  // not.
  std::string oddNext = header1220;
  oddNext[0] = 17;
  cases.push_back({"next not a node position", oddNext, BtreeStatus::InvalidFileOrWorkArea});
  std::string rootBeyond = header1220;
  rootBeyond[4] = 0x10;  // root 16 in a file whose next node goes to 16
  cases.push_back({"root beyond the nodes", rootBeyond, BtreeStatus::InvalidFileOrWorkArea});
  // Next position 0x033A = 826 means one node, and the 810 zero bytes appended below give the file
  // that node. The length therefore agrees with the header, and the free list head is left as the
  // reason for the refusal.
  std::string freeOdd = header1220;
  freeOdd[0] = 0x3A;  // next 826
  freeOdd[1] = 0x03;
  freeOdd[8] = 0x11;  // free list head 17
  cases.push_back(
      {"free head not a node", freeOdd + std::string(810, '\0'), BtreeStatus::InvalidFileOrWorkArea});

  for (const Case& c : cases) {
    dir.write(kName, c.content);
    WorkAreaBlock block(12, 20, 10);
    EXPECT_EQ(engine.btreeOpen(kName, 12, 20, 10, block.area), c.status) << c.what;
    EXPECT_EQ(dir.read(kName), c.content) << c.what;
    EXPECT_FALSE(block.area.isOpen()) << c.what;
    EXPECT_EQ(engine.btreeClose(block.area), -1) << c.what;
  }
}

TEST_F(OpenTest, AnExistingFileThatCannotBeOpenedIsNeverReplaced) {
  const std::string content = "an index that must survive";
  dir.write(kName, content);
  // The mode bits do not stop root, so this step needs an ordinary user to get its refusal.
  ASSERT_EQ(::chmod(dir.file(kName).c_str(), 0444), 0);  // read-only: open for writing refused
  WorkAreaBlock block(12, 20, 10);
  EXPECT_EQ(engine.btreeOpen(kName, 12, 20, 10, block.area), BtreeStatus::CannotOpenOrCreate);
  EXPECT_EQ(dir.read(kName), content);
  ::chmod(dir.file(kName).c_str(), 0644);

  ASSERT_EQ(::mkdir(dir.file("AS-DIR.NDX").c_str(), 0755), 0);
  // The same block can be used again because the failed open left it closed; an open block would
  // give InvalidFileOrWorkArea instead.
  EXPECT_EQ(engine.btreeOpen("AS-DIR.NDX", 12, 20, 10, block.area), BtreeStatus::CannotOpenOrCreate);
  // Covers both opens above. Falling back to a create after a failed open would empty the existing
  // file.
  EXPECT_EQ(faulty.count(FileOp::Create), 0);
}

// The create-only open makes a new index, and refuses any name that is taken: an index is never
// opened and added to, nor any other entry touched.
TEST_F(OpenTest, CreateMakesANewIndexAndNeverOpensOne) {
  WorkAreaBlock block(12, 20, 10);
  ASSERT_EQ(engine.btreeCreate(kName, 12, 20, 10, block.area), BtreeStatus::Ok);
  EXPECT_EQ(dir.read(kName), std::string("\x10\0\0\0\0\0\0\0\0\0\0\0\x0C\0\x14\0", 16));
  EXPECT_EQ(engine.btreeClose(block.area), 0);

  const std::string index = dir.read(kName);
  ASSERT_EQ(::mkdir(dir.file("AS-DIR.NDX").c_str(), 0755), 0);
  // In turn: an existing index, a directory, a path whose directory is absent, and a name with a
  // wildcard.
  for (const char* name : {kName, "AS-DIR.NDX", "NO-SUCH-DIR/NEW.NDX", "WILD*.NDX"}) {
    SCOPED_TRACE(name);
    WorkAreaBlock again(12, 20, 10);
    EXPECT_EQ(engine.btreeCreate(name, 12, 20, 10, again.area), BtreeStatus::CannotOpenOrCreate);
    EXPECT_FALSE(again.area.isOpen());
  }
  EXPECT_EQ(dir.read(kName), index);
  // The host's file system may accept an asterisk as an ordinary character, so a file of that
  // literal name is looked for too.
  EXPECT_FALSE(dir.exists("WILD*.NDX"));
}

TEST_F(OpenTest, NamesThatCannotBeCreated) {
  WorkAreaBlock block(12, 20, 10);
  EXPECT_EQ(engine.btreeOpen("NO-SUCH-DIR/N-VORK.NDX", 12, 20, 10, block.area),
            BtreeStatus::CannotOpenOrCreate);
  // One character more than the name field can hold along with its zero byte; the refusal has to
  // come before a file is made.
  const std::string longName(65, 'A');
  EXPECT_EQ(engine.btreeOpen(longName, 12, 20, 10, block.area), BtreeStatus::CannotOpenOrCreate);
  EXPECT_FALSE(dir.exists(longName));
  EXPECT_EQ(engine.btreeClose(block.area), -1);
  // 64 characters fit fileName with its zero byte.
  const std::string longest(64, 'B');
  EXPECT_EQ(engine.btreeOpen(longest, 12, 20, 10, block.area), BtreeStatus::Ok);
  EXPECT_EQ(static_cast<int>(WorkAreaView(block.area).u8(field::kFileName + 64)), 0);
  EXPECT_EQ(engine.btreeClose(block.area), 0);
}

TEST_F(OpenTest, CloseGivesZeroOnceThenMinusOne) {
  WorkAreaBlock never(12, 20, 10);
  EXPECT_EQ(engine.btreeClose(never.area), -1);  // zero-filled, never opened
  openIndex();
  EXPECT_EQ(engine.btreeClose(area()), 0);
  // Taken after the successful close, so that the second close can be shown to reach no file
  // handle.
  const int closes = faulty.count(FileOp::Close);
  EXPECT_EQ(engine.btreeClose(area()), -1);
  EXPECT_EQ(faulty.count(FileOp::Close), closes);  // closes nothing
  int32_t value = 1;
  EXPECT_EQ(insert("A", value), BtreeStatus::InvalidFileOrWorkArea);
}

TEST_F(OpenTest, FlushPutsTheOpenFileOnStableStorage) {
  WorkAreaBlock never(12, 20, 10);
  EXPECT_EQ(engine.btreeFlush(never.area), BtreeStatus::InvalidFileOrWorkArea);
  openIndex();
  ASSERT_EQ(insert("A", 1), BtreeStatus::Ok);
  const std::string written = fileBytes();
  EXPECT_EQ(engine.btreeFlush(area()), BtreeStatus::Ok);
  EXPECT_EQ(faulty.count(FileOp::Flush), 1);
  // The count runs from this call: 1 means the next flush, although one has already succeeded.
  faulty.failAt(FileOp::Flush, 1);
  EXPECT_EQ(engine.btreeFlush(area()), BtreeStatus::IoError);
  EXPECT_EQ(fileBytes(), written) << "a flush writes nothing of its own";
  // A failed flush leaves the index open, so it still has to be closed, and that close succeeds.
  EXPECT_EQ(engine.btreeClose(area()), 0);
  EXPECT_EQ(engine.btreeFlush(area()), BtreeStatus::InvalidFileOrWorkArea);
}

TEST_F(OpenTest, HeaderWriteFailureOfANewFileGivesFiveAndLeavesItOpen) {
  WorkAreaBlock block(12, 20, 10);
  // The first write of a newly created file is its header.
  faulty.failAt(FileOp::Write, 1);
  EXPECT_EQ(engine.btreeOpen(kName, 12, 20, 10, block.area), BtreeStatus::WriteError);
  EXPECT_TRUE(dir.exists(kName));
  // Unlike the refusals, this failure comes after the file was opened, so the caller still owns an
  // open block and must close it.
  EXPECT_TRUE(block.area.isOpen());
  EXPECT_EQ(engine.btreeClose(block.area), 0);
}

TEST_F(OpenTest, BlocksThatCannotHoldTheIndexAreRefusedUntouched) {
  // One word short of the 1724 needed. The fill pattern would reveal a write into the block, and
  // the missing file below shows that the size is checked before creating.
  std::vector<uint16_t> small(btreeWorkAreaSize(12, 20, 10) - 1, 0xABCD);
  BtreeWorkArea tooSmall(small);
  EXPECT_EQ(engine.btreeOpen(kName, 12, 20, 10, tooSmall), BtreeStatus::InvalidFileOrWorkArea);
  EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint16_t w) { return w == 0xABCD; }));
  EXPECT_FALSE(dir.exists(kName));

  WorkAreaBlock noOrder(12, 0, 10);
  EXPECT_EQ(engine.btreeOpen(kName, 12, 0, 10, noOrder.area), BtreeStatus::InvalidFileOrWorkArea);
  // Four nodes of 16,410 bytes no longer fit 16-bit references.
  std::vector<uint16_t> huge(40000, 0);
  // 80,000 bytes are more than the 208 + 4 * 16,410 = 65,848 needed for order 410, so the refusal
  // comes from the 16-bit limit and not from a lack of room.
  BtreeWorkArea wrapping(huge);
  EXPECT_EQ(engine.btreeOpen(kName, 12, 410, 10, wrapping), BtreeStatus::InvalidFileOrWorkArea);
  // Nodes of more than 2^32 bytes: a byte total kept in 32 bits would wrap to a small one.
  EXPECT_EQ(engine.btreeOpen(kName, 65535, 65535, 1, wrapping), BtreeStatus::InvalidFileOrWorkArea);
  // A node is 10 + 65,536 * 16,384 = 2^30 + 10 bytes, and four make 2^32 + 40. Cut to 32 bits that
  // leaves 40, plus 136 + 16,376 + 6 before the nodes: a total that would seem to fit this block.
  EXPECT_EQ(engine.btreeOpen(kName, 16376, 32768, 1, wrapping),  // wraps to 16,558 bytes
            BtreeStatus::InvalidFileOrWorkArea);

  openIndex();
  EXPECT_EQ(engine.btreeOpen(kName, 12, 20, 10, area()), BtreeStatus::InvalidFileOrWorkArea)
      << "an open block is not laid out again over its open file";
  // The refused second open must leave the first one intact, so this close still finds an open
  // file.
  EXPECT_EQ(engine.btreeClose(area()), 0);
}

TEST_F(OpenTest, SeveralIndexesOpenAtOnceKeepTheirOwnState) {
  WorkAreaBlock first(12, 20, 10);
  // Order 1 splits nodes early and makes a tall tree. Fifty keys with at least one per node reach
  // at most five levels, since six would need 63 keys, and a height factor of 6 leaves room for
  // those five.
  WorkAreaBlock second(4, 1, 6);
  ASSERT_EQ(engine.btreeOpen("ONE.NDX", 12, 20, 10, first.area), BtreeStatus::Ok);
  ASSERT_EQ(engine.btreeOpen("TWO.NDX", 4, 1, 6, second.area), BtreeStatus::Ok);
  for (int i = 0; i < 50; ++i) {
    int32_t value = i;
    ASSERT_EQ(engine.btreeInsert("K" + std::to_string(i), first.area, value), BtreeStatus::Ok);
    value = 100 + i;
    // Lower-case keys and values raised by 100 make an entry that lands in the wrong index
    // visible.
    ASSERT_EQ(engine.btreeInsert("k" + std::to_string(i), second.area, value), BtreeStatus::Ok);
  }
  int32_t value = 0;
  EXPECT_EQ(engine.btreeFind("K7", first.area, value), BtreeStatus::Ok);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(engine.btreeFind("k7", second.area, value), BtreeStatus::Ok);
  EXPECT_EQ(value, 107);
  // Key bytes are compared as they are, so case matters, and the lookup just done in the second
  // index must not affect this one.
  EXPECT_EQ(engine.btreeFind("k7", first.area, value), BtreeStatus::NotFound);
  EXPECT_EQ(engine.btreeClose(first.area), 0);
  EXPECT_EQ(engine.btreeClose(second.area), 0);
  // The files are checked after both closes, from what is on disk and not from the blocks.
  EXPECT_TRUE(validateIndexFile(host, "ONE.NDX").sound());
  EXPECT_TRUE(validateIndexFile(host, "TWO.NDX").sound());
}

}  // namespace
}  // namespace rozudida::btree::testing
