// Damaged index files: whatever bytes the file holds, every operation ends with a status and stays
// inside the block (run under the sanitizers to see the latter).
#include <gtest/gtest.h>

#include <random>

#include "index_fixture.h"

namespace rozudida::btree::testing {
namespace {

using MalformedFileTest = IndexTest;

// Builds one good index, then takes 400 damaged copies of its bytes through open, 60 random
// operations and close. Each copy starts from the saved good bytes with a new work area, so
// neither damage nor changes carry over. One generator with a fixed seed drives both damage and
// operations; a refused open draws no operations, so a change in what open accepts shifts the
// variants after it.
TEST_F(MalformedFileTest, RandomDamageNeverEscapesAStatus) {
  openIndex(2, 2, 8);
  for (int i = 0; i < 80; ++i) {
    // Gives 80 different keys: Aa to Za, then Ab onwards, ending with Bd at i = 79.
    const std::string key{static_cast<char>('A' + i % 26), static_cast<char>('a' + i / 26)};
    ASSERT_EQ(insert(key, i), BtreeStatus::Ok);
  }
  int32_t value = 0;
  for (const char* key : {"Aa", "Ba", "Ca", "Za"}) {
    ASSERT_EQ(engine.btreeDelete(key, area(), value), BtreeStatus::Ok);
  }
  ASSERT_EQ(engine.btreeClose(area()), 0);
  const std::string good = fileBytes();

  std::mt19937 random(99);
  int opened = 0;
  for (int variant = 0; variant < 400; ++variant) {
    std::string bad = good;
    const int flips = 1 + static_cast<int>(random() % 8);
    for (int f = 0; f < flips; ++f) {
      const size_t at = random() % bad.size();
      // The new byte may equal the old one, and two flips may hit the same place, so a variant can
      // differ in fewer bytes than flips says.
      bad[at] = static_cast<char>(random() % 4 == 0 ? 0 : random());
    }
    dir.write(kName, bad);
    WorkAreaBlock block(2, 2, 8);
    if (engine.btreeOpen(kName, 2, 2, 8, block.area) != BtreeStatus::Ok) {
      continue;
    }
    ++opened;
    std::string out(2, '?');
    for (int op = 0; op < 60; ++op) {
      // The first byte can be '[', one past Z, which gives keys above those of the good file.
      const std::string key{static_cast<char>('A' + random() % 27), static_cast<char>('a' + random() % 4)};
      BtreeStatus status = BtreeStatus::Ok;
      switch (random() % 6) {
        case 0:
          value = op;
          status = engine.btreeInsert(key, block.area, value);
          break;
        case 1: status = engine.btreeDelete(key, block.area, value); break;
        case 2: status = engine.btreeFind(key, block.area, value); break;
        case 3:
          out = key;
          status = engine.btreeFindPrefix(1, out, block.area, value);
          break;
        case 4: status = engine.btreeNext(out, block.area, value); break;
        default: status = engine.btreePrev(out, block.area, value); break;
      }
      const int code = static_cast<int>(status);
      ASSERT_TRUE(code == 0 || code == 1 || code == 2 || code == 4 || code == 6 || code == 7)
          << "variant " << variant << " op " << op << " status " << code;
    }
    EXPECT_EQ(engine.btreeClose(block.area), 0);
  }
  // Keeps the test meaningful: if open refused nearly every variant, the operations above would
  // hardly run.
  EXPECT_GT(opened, 100);
}

// Keys out of order in a node: a descent that resumes there tests the entries after the last
// search first and parts from one from the root. A damaged file, not a broken resume: the debug
// check of resumed descents lets it through, and the find ends with a status.
TEST_F(MalformedFileTest, AResumeOverKeysOutOfOrderEndsWithAStatus) {
  openIndex(2, 3, 8);
  for (const char* key : {"Aa", "Bb", "Cc", "Dd", "Ee"}) {
    ASSERT_EQ(insert(key, 1), BtreeStatus::Ok);
  }
  ASSERT_EQ(engine.btreeClose(area()), 0);
  std::string bad = fileBytes();  // one leaf at 16: entries of 10 bytes after its 10-byte fixed part
  bad.replace(16 + 10 + 3 * 10, 2, "Zz");
  bad.replace(16 + 10 + 4 * 10, 2, "Dd");  // Aa Bb Cc Zz Dd
  dir.write(kName, bad);
  WorkAreaBlock block(2, 3, 8);
  ASSERT_EQ(engine.btreeOpen(kName, 2, 3, 8, block.area), BtreeStatus::Ok);
  int32_t value = 0;
  ASSERT_EQ(engine.btreeFind("Bb", block.area, value), BtreeStatus::Ok);
  // Between Cc and Zz for the resumed search, the last key for the search from the root.
  const BtreeStatus status = engine.btreeFind("Dd", block.area, value);
  EXPECT_TRUE(status == BtreeStatus::Ok || status == BtreeStatus::NotFound) << static_cast<int>(status);
  EXPECT_EQ(engine.btreeClose(block.area), 0);
}

}  // namespace
}  // namespace rozudida::btree::testing
