// The catalogue of sort codes: one row for every status, a meaning for every failure.
#include "sortmerge/sort_status.h"

#include <gtest/gtest.h>

#include <cctype>
#include <vector>

#include "every_enumerator.h"

namespace rozudida::sortmerge {
namespace {

// Comparing the whole lists catches a missing row, a duplicate and a row out of order in one step,
// so a new status needs its row at the right place.
TEST(SortCodesTest, EveryStatusHasOneRowInCodeOrder) {
  std::vector<int> rows;
  for (const SortCode& row : kSortCodes) {
    rows.push_back(static_cast<int>(row.status));
  }
  EXPECT_EQ(rows, testing::everyEnumeratorNumber(isSortStatus));
}

TEST(SortCodesTest, EveryFailureAndNothingElseHasAMeaning) {
  for (const SortCode& row : kSortCodes) {
    const std::string_view meaning = row.meaning;
    SCOPED_TRACE(static_cast<int>(row.status));
    const bool failure = row.status != SortStatus::Ok && row.status != SortStatus::Cancelled;
    // This check is fatal because front() and back() below are undefined on an empty view; once it
    // has passed, a failure is known to have text.
    ASSERT_EQ(!meaning.empty(), failure);
    if (failure) {
      // A phrase for the middle of a line: lower case (or a name to fill in), no full stop.
      EXPECT_TRUE(std::islower(static_cast<unsigned char>(meaning.front())) || meaning.front() == '{');
      EXPECT_NE(meaning.back(), '.');
      // Both names are supplied, so a brace left in the result means a placeholder that was not
      // filled in.
      std::string filled = sortCodeMeaning(static_cast<int16_t>(row.status), {"OUT", "IN"});
      EXPECT_EQ(filled.find_first_of("{}"), std::string::npos) << filled;
    }
  }
}

TEST(SortCodesTest, TheMeaningHoldsTheCallersNames) {
  struct Case {
    int16_t code;
    SortFileNames names;
    std::string meaning;
  };
  // The first name stands for the output and the second for the input: 210 uses the one and 214
  // the other. Empty names fall back to general wording, and 240 ignores names altogether. Code
  // 204 lies near documented codes but still gets the fallback sentence, as 999 does.
  const Case cases[] = {
      {210, {"N-VORK.DAT", "VORK.DAT or the file to add"}, "N-VORK.DAT or a work file cannot be created"},
      {214, {"N-VORK.DAT", "VORK.DAT or the file to add"}, "VORK.DAT or the file to add cannot be opened"},
      {231, {}, "the output file cannot be closed after the merge"},
      {214, {}, "an input file cannot be opened"},
      {240, {"OUT", "IN"}, "the disk is full"},
      {0, {}, "a code the sort does not document"},
      {204, {}, "a code the sort does not document"},
      {999, {}, "a code the sort does not document"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sortCodeMeaning(c.code, c.names), c.meaning) << c.code;
  }
}

}  // namespace
}  // namespace rozudida::sortmerge
