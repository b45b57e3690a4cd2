// The catalogue of the index step's failure lines: one row for every status of the index engine,
// and the line and meaning of every failure the step can end with.
#include "driver/index_failures.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "every_enumerator.h"

namespace rozudida::driver {
namespace {

using btree::BtreeStatus;

TEST(IndexFailuresTest, EveryEngineStatusHasOneRowInOrder) {
  std::vector<int> rows;
  for (const IndexStatusLine& row : kIndexStatusLines) {
    rows.push_back(static_cast<int>(row.status));
  }
  EXPECT_EQ(rows, testing::everyEnumeratorNumber(btree::isBtreeStatus));
}

// Each failure line is the screen's one line for its failure: distinct, each with a meaning that
// reads in the middle of a line (lower case, no full stop). The statuses that are no failure of
// the step (a lookup's answers) have none.
TEST(IndexFailuresTest, EveryFailureHasALineOfItsOwnAndAMeaning) {
  std::vector<IndexFailure> failures = {kIndexNotDeleted, kIndexNoMemory, kUnknownIndexStatus};
  for (const IndexStatusLine& row : kIndexStatusLines) {
    const bool failure = row.status != BtreeStatus::Ok && row.status != BtreeStatus::NotFound &&
                         row.status != BtreeStatus::KeyExists;
    EXPECT_EQ(!row.failure.line.empty(), failure) << static_cast<int>(row.status);
    EXPECT_EQ(row.failure.line.empty(), row.failure.meaning.empty()) << static_cast<int>(row.status);
    if (failure) {
      failures.push_back(row.failure);
    }
  }
  std::set<std::string_view> lines;
  for (const IndexFailure& failure : failures) {
    SCOPED_TRACE(failure.line);
    EXPECT_TRUE(failure.line.starts_with("*"));
    EXPECT_TRUE(lines.insert(failure.line).second);
    ASSERT_FALSE(failure.meaning.empty());
    EXPECT_TRUE(std::islower(static_cast<unsigned char>(failure.meaning.front())));
    EXPECT_NE(failure.meaning.back(), '.');
  }
}

TEST(IndexFailuresTest, OneLinePerStatus) {
  struct Case {
    BtreeStatus status;
    std::string line;
  };
  const Case cases[] = {
      {BtreeStatus::CannotOpenOrCreate, "*Cannot open or Create BTREE"},
      {BtreeStatus::InvalidFileOrWorkArea, "*Invalid Btree file or work area"},
      {BtreeStatus::WriteError, "*DOS Write error"},
      {BtreeStatus::IoError, "*DOS I/O error"},
      {BtreeStatus::HeightFactorTooSmall, "*HEIGHT factor too small"},
      {BtreeStatus::KeyExists, "*Unknown Error Code: in BTREE  2"},
      {BtreeStatus::NotFound, "*Unknown Error Code: in BTREE  1"},
      {BtreeStatus::Ok, "*Unknown Error Code: in BTREE  0"},
      {static_cast<BtreeStatus>(-3), "*Unknown Error Code: in BTREE -3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(indexFailureLine(c.status), c.line);
  }
}

// An end note's code: the step's own failures, then engine statuses with a line and without.
TEST(IndexFailuresTest, EachCodeOfAnEndNoteHasItsLineAndMeaning) {
  struct Case {
    int16_t code;
    std::string line;
    std::string meaning;
  };
  const Case cases[] = {
      {kIndexNotDeletedCode, "*Cannot delete the earlier N-VORK.NDX",
       "a directory holds the name, or the file cannot be deleted"},
      {kIndexNoMemoryCode, "*Not enough memory for the index", "memory for the index pass cannot be had"},
      {static_cast<int16_t>(BtreeStatus::IoError), "*DOS I/O error",
       "a node or the header cannot be read or written"},
      {static_cast<int16_t>(BtreeStatus::KeyExists), "*Unknown Error Code: in BTREE  2",
       "a status the index engine does not document"},
      {-3, "*Unknown Error Code: in BTREE -3", "a status the index engine does not document"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failureLineOf(c.code), c.line) << c.code;
    EXPECT_EQ(failureMeaningOf(c.code), c.meaning) << c.code;
  }
}

}  // namespace
}  // namespace rozudida::driver
