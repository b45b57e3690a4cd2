// The structural validator: a sound file has no findings; each kind of damage is named precisely.
#include <gtest/gtest.h>

#include <functional>

#include "index_fixture.h"

namespace rozudida::btree::testing {
namespace {

// Stores `value` least significant byte first, the order u32At reads back: 17 becomes 11 00 00 00
// in hex. `at` throws on an offset past the end, so a wrong offset stops the test instead of
// growing the file.
void put32(std::string& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    bytes.at(offset + static_cast<size_t>(i)) = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
}
void put16(std::string& bytes, size_t offset, uint16_t value) {
  bytes.at(offset) = static_cast<char>(value & 0xFF);
  bytes.at(offset + 1) = static_cast<char>(value >> 8);
}

// Each test starts from the same closed, sound file and its bytes in `base_`. Damage goes into a
// copy of those bytes, so no case inherits another's.
class IndexValidatorTest : public IndexTest {
 protected:
  // Order 2, two-byte keys, three levels, two released nodes on the free list.
  void SetUp() override {
    openIndex(2, 2, 10);
    for (int i = 0; i < 40; ++i) {
      const std::string key{static_cast<char>('A' + i / 10), static_cast<char>('0' + i % 10)};
      ASSERT_EQ(insert(key, i), BtreeStatus::Ok);
    }
    // Forty ascending keys, A0 to D9, leave most nodes at the minimum of 2 entries, so removing
    // one key from the leftmost leaf is enough to force a merge.
    int32_t value = 0;
    ASSERT_EQ(engine.btreeDelete("A0", area(), value), BtreeStatus::Ok);
    // Closing first matters twice: the bytes are read at their final length, and the tests may
    // then rewrite the file with no handle open on it.
    ASSERT_EQ(engine.btreeClose(area()), 0);
    base_ = fileBytes();
    const IndexReport report = validateIndexFile(host, kName);
    ASSERT_TRUE(report.sound());
    ASSERT_EQ(report.shape.depth, 3u);
    ASSERT_EQ(report.shape.freeNodes, 2u);  // the leaf merge climbed into a second merge
    // Header offsets 4 and 8 hold the root and the head of the free list. Offset 4 within a node
    // is its leftmost child, so two steps down from the root of a three-level tree reach a leaf.
    root_ = u32At(base_, 4);
    free_ = u32At(base_, 8);
    inner_ = u32At(base_, root_ + 4);
    leaf_ = u32At(base_, inner_ + 4);
  }

  // Within an entry the 2-byte key comes first, the value at 2 and the right child at 6. Entries
  // start 10 bytes into a node, hence `+ 10 + 6` for the first right child.
  static constexpr size_t kEntry = 10;  // K + 8
  std::string base_;
  uint32_t root_ = 0, free_ = 0, inner_ = 0, leaf_ = 0;
};

TEST_F(IndexValidatorTest, EachDamageIsNamed) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    FindingKind expected;
  };
  // Nodes sit at 16 + 50n, so 17 is never a valid position. Linking `inner_` as the root's second
  // child repeats its leftmost one, and linking `leaf_` straight under the root puts a leaf one
  // level too high. A free node keeps its next link at offset 4, so pointing that at itself closes
  // a cycle; zeroing the list head strands both released nodes.
  const std::vector<Case> cases{
      {"next not a node position", [](std::string& b) { put32(b, 0, u32At(b, 0) + 1); },
       FindingKind::HeaderPosition},
      {"root not a node position", [](std::string& b) { put32(b, 4, 17); }, FindingKind::HeaderPosition},
      {"file cut short", [](std::string& b) { b.resize(b.size() - 5); }, FindingKind::FileTooShort},
      {"bytes after the last node", [](std::string& b) { b += "xyz"; }, FindingKind::TrailingBytes},
      {"zero bytes after the last node (space reserved, never cut back)",
       [](std::string& b) { b += std::string(4096, '\0'); }, FindingKind::TrailingBytes},
      {"selfPosition", [&](std::string& b) { put32(b, root_, 16); }, FindingKind::SelfPosition},
      {"entryCount above 2M", [&](std::string& b) { put16(b, leaf_ + 8, 5); }, FindingKind::EntryCount},
      {"leaf below order", [&](std::string& b) { put16(b, leaf_ + 8, 1); }, FindingKind::Fill},
      {"keys out of order",
       [&](std::string& b) {
         std::swap(b[leaf_ + 10], b[leaf_ + 10 + kEntry]);
         // A leading Z puts the first key above the second, as no stored key starts beyond D.
         b[leaf_ + 10] = 'Z';
       },
       FindingKind::KeyOrder},
      {"key outside its range", [&](std::string& b) { b[leaf_ + 10 + kEntry] = 'Z'; }, FindingKind::KeyRange},
      {"leaf with a child", [&](std::string& b) { put32(b, leaf_ + 10 + 6, inner_); },
       FindingKind::ChildLinks},
      {"inner node missing a child", [&](std::string& b) { put32(b, inner_ + 10 + 6, 0); },
       FindingKind::ChildLinks},
      {"child not a node position", [&](std::string& b) { put32(b, root_ + 10 + 6, 17); },
       FindingKind::ChildPosition},
      {"node linked twice", [&](std::string& b) { put32(b, root_ + 10 + 6, inner_); },
       FindingKind::ReachedTwice},
      {"leaves at two depths", [&](std::string& b) { put32(b, root_ + 4, leaf_); }, FindingKind::LeafDepth},
      {"free list cycle", [&](std::string& b) { put32(b, free_ + 4, free_); }, FindingKind::FreeListCycle},
      {"free node in the tree", [&](std::string& b) { put32(b, 8, leaf_); }, FindingKind::FreeNodeInTree},
      {"node in neither", [](std::string& b) { put32(b, 8, 0); }, FindingKind::Orphan},
      {"too short for a header", [](std::string& b) { b.resize(15); }, FindingKind::NotAnIndex},
      {"order zero", [](std::string& b) { put16(b, 14, 0); }, FindingKind::NotAnIndex},
  };
  for (const Case& c : cases) {
    std::string bytes = base_;
    c.damage(bytes);
    dir.write(kName, bytes);
    const IndexReport report = validateIndexFile(host, kName);
    // One edit can upset several rules at once, so the expected kind only has to be among the
    // findings; the full list is printed on failure.
    const bool named = std::any_of(report.findings.begin(), report.findings.end(),
                                   [&](const IndexFinding& f) { return f.kind == c.expected; });
    std::string all;
    for (const IndexFinding& f : report.findings) {
      all += describeFinding(f) + "\n";
    }
    EXPECT_TRUE(named) << c.what << " gave:\n" << all;
  }
}

TEST_F(IndexValidatorTest, FindingsArePrecise) {
  std::string bytes = base_;
  // Lowering the count hides the leaf's later entries, but a leaf has no children to lose, so the
  // fill is the single finding.
  put16(bytes, leaf_ + 8, 1);
  dir.write(kName, bytes);
  const IndexReport report = validateIndexFile(host, kName);
  ASSERT_EQ(report.findings.size(), 1u) << describeFinding(report.findings.at(0));
  const IndexFinding& f = report.findings[0];
  EXPECT_EQ(f.position, leaf_);
  EXPECT_EQ(describeFinding(f),
            "node " + std::to_string(leaf_) + ": fill: entryCount: expected 2 to 4, found 1");
}

TEST_F(IndexValidatorTest, ExpectedParametersAndUnreadableFiles) {
  // The file was built with key length 2 and order 2, so each option disagrees and yields its own
  // finding on an otherwise sound file.
  ValidationOptions options;
  options.keyLength = 12;
  options.order = 20;
  const IndexReport report = validateIndexFile(host, kName, options);
  ASSERT_EQ(report.findings.size(), 2u);
  EXPECT_EQ(report.findings[0].kind, FindingKind::ParameterMismatch);
  EXPECT_EQ(validateIndexFile(host, "MISSING.NDX").findings.at(0).kind, FindingKind::Unreadable);
}

TEST_F(IndexValidatorTest, ShapeFigures) {
  const IndexReport report = validateIndexFile(host, kName);
  EXPECT_EQ(report.shape.header.keyLength, 2);
  // 40 inserted less 1 deleted; the node size below is 10 + 4 entries of 10 bytes.
  EXPECT_EQ(report.shape.keyCount, 39u);
  EXPECT_EQ(report.shape.nodeSize, 50u);
  EXPECT_EQ(report.shape.treeNodes + report.shape.freeNodes, report.shape.nodeSlots);
  EXPECT_EQ(report.shape.fileLength, static_cast<int64_t>(base_.size()));
}

}  // namespace
}  // namespace rozudida::btree::testing
