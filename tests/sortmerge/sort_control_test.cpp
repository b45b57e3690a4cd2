/*
 * Feeds control strings to parseSortControl and checks the status and the fields that come back.
 * Accepted strings must return Ok before their fields are compared, while refused strings are
 * judged by status alone. No file is opened and no sort is run, so a failure here points at the
 * parser or at the expected values.
 */
#include "sortmerge/sort_control.h"

#include <gtest/gtest.h>

#include "sortmerge/sort_merge.h"

namespace rozudida::sortmerge {
namespace {

TEST(SortControl, BothDriverFormsSayWhatTheEngineDoes) {
  for (std::string_view text :
       {"S(5,8,C,A) F(FIX,38) OP(64) 4B VER(21,28)", "S(5,8,C,A) F(FIX,38) OP(64) 4B VER(21,28) NOEMS"}) {
    ControlParse parsed = parseSortControl(text);
    ASSERT_EQ(parsed.status, SortStatus::Ok) << text;
    // Key positions in the text count from 1 and keyOffset counts from 0, so the 5 in S(5,8,C,A)
    // becomes 4.
    EXPECT_EQ(parsed.control.keyOffset, 4u);
    EXPECT_EQ(parsed.control.keyLength, 8u);
    EXPECT_EQ(parsed.control.recordLength, 38u);
    EXPECT_EQ(parsed.control.inputOpenMode, 64);
    EXPECT_TRUE(parsed.control.fullCount);
    EXPECT_TRUE(parsed.control.showProgress);
    EXPECT_EQ(parsed.control.progressRow, 21);
    EXPECT_EQ(parsed.control.progressColumn, 28);
    // The expected value comes from the text itself, since the two forms differ only in the
    // trailing NOEMS.
    EXPECT_EQ(parsed.control.noExpandedMemory, text.ends_with("NOEMS"));
  }
}

TEST(SortControl, KeywordsAreAbbreviatedAndCaseBlind) {
  // An openMode of 0 covers both a missing OPEN keyword and an explicit O(0); the parsed control
  // does not tell them apart here.
  struct Case {
    const char* text;
    uint32_t keyOffset, keyLength, recordLength;
    int openMode;
    bool fullCount, showProgress, noEms;
  };
  // Letters after the fourth are ignored, so SORTED and NOEMSX pass. VER(0,0) still turns progress
  // on, so row and column 0 cannot serve as a sign that VERBOSE is absent.
  const Case cases[] = {
      {"SORT(5,8,C,A) FILE(FIX,38) OPEN(64) 4BYTE VERBOSE(21,28) NOEM", 4, 8, 38, 64, true, true, true},
      {"sort(1,3,c,a) file(fix,10) op(64) 4b ver(0,0) noems", 0, 3, 10, 64, true, true, true},
      {"So(2,12,C,A)   Fi(FIX,20)", 1, 12, 20, 0, false, false, false},
      {"SORTED(5,8,C,A) FILES(FIX,38) NOEMSX", 4, 8, 38, 0, false, false, true},
      {"S(5, 8, C, A) F(FIX,38) O(0)", 4, 8, 38, 0, false, false, false},
  };
  for (const Case& c : cases) {
    ControlParse parsed = parseSortControl(c.text);
    // ASSERT leaves the whole test at the first refused text, so later rows are not tried.
    ASSERT_EQ(parsed.status, SortStatus::Ok) << c.text;
    EXPECT_EQ(parsed.control.keyOffset, c.keyOffset) << c.text;
    EXPECT_EQ(parsed.control.keyLength, c.keyLength) << c.text;
    EXPECT_EQ(parsed.control.recordLength, c.recordLength) << c.text;
    EXPECT_EQ(parsed.control.inputOpenMode, c.openMode) << c.text;
    EXPECT_EQ(parsed.control.fullCount, c.fullCount) << c.text;
    EXPECT_EQ(parsed.control.showProgress, c.showProgress) << c.text;
    EXPECT_EQ(parsed.control.noExpandedMemory, c.noEms) << c.text;
  }
}

TEST(SortControl, RefusesWhatItCannotDo) {
  struct Case {
    const char* text;
    SortStatus status;
  };
  // S(35,8,C,A) starts at offset 34 and would end at 42, past the 38-byte record. Both the sort
  // and the file clause are required, so either one alone is unusable, as is empty text.
  const Case cases[] = {
      {"S(5,8,C,A) F(FIX,38) MERGE", SortStatus::UnknownKeyword},
      {"S(5,8,C,A) F(FIX,38) XYZ(1)", SortStatus::UnknownKeyword},
      {"S(5,8,C,A) F(FIX,38) (64)", SortStatus::UnknownKeyword},
      {"S(5,8,C,A) F(FIX,38) SORX", SortStatus::UnknownKeyword},   // four letters are compared
      {"S(5,8,C,Z) F(FIX,38) BOGUS", SortStatus::UnknownKeyword},  // unknown wins over bad arguments
      {"S(5,8,C,D) F(FIX,38)", SortStatus::UnusableControl},       // descending is not offered
      {"S(0,8,C,A) F(FIX,38)", SortStatus::UnusableControl},
      {"S(35,8,C,A) F(FIX,38)", SortStatus::UnusableControl},  // key beyond the record
      {"S(5,8,C,A) F(VAR,38)", SortStatus::UnusableControl},
      {"S(5,8,C,A) F(FIX,0)", SortStatus::UnusableControl},
      {"S(5,8,C,A) F(FIX,38) OP(66)",
       SortStatus::UnusableControl},  // the inputs are never opened for writing
      {"S(5,8,C,A) F(FIX,38) VER(25,0)", SortStatus::UnusableControl},
      {"S(5,8,C,A) F(FIX,38) 4B(2)", SortStatus::UnusableControl},
      {"S(5,8,C,A F(FIX,38)", SortStatus::UnusableControl},
      {"F(FIX,38)", SortStatus::UnusableControl},
      {"S(5,8,C,A)", SortStatus::UnusableControl},
      {"", SortStatus::UnusableControl},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseSortControl(c.text).status, c.status) << c.text;
  }
}

}  // namespace
}  // namespace rozudida::sortmerge
