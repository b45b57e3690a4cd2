// The engine's progress line: a phase text, one blank, a count and five blanks, written at a fixed
// screen position through the console's ordinary output, each update over the previous one.
// Updates happen at phase changes, per input block and per 256 merged records, never per record.
#pragma once

#include <cstdint>
#include <string_view>

#include "sortmerge/sort_merge.h"

namespace rozudida::sortmerge {

inline constexpr std::string_view kPhaseReading = "READING...";
inline constexpr std::string_view kPhaseSorting = "SORTING...";
inline constexpr std::string_view kPhaseSortingMore = "SORTING ..";
inline constexpr std::string_view kPhaseWriting = "WRITING...";
inline constexpr std::string_view kPhaseMerging = "MERGING...";
inline constexpr std::string_view kPhaseIntermediateMerge = "INT-MERGE";  // followed by the pass number

class ProgressLine {
 public:
  // `row` and `column` are 0-based; a line that is not shown turns every update into nothing.
  ProgressLine(ProgressConsole& console, bool shown, int row, int column)
      : console_(console), shown_(shown), row_(row), column_(column) {}

  void show(std::string_view phase, int64_t count);
  // "INT-MERGE" followed straight by the pass number, then the count.
  void showIntermediateMerge(int pass, int64_t count);

 private:
  void write(std::string_view phase, int64_t pass, int64_t count);

  ProgressConsole& console_;  // where the line is printed
  bool shown_;                // false when the control string asked for no progress line
  int row_;                   // 0-based row of the first character
  int column_;                // 0-based column of the first character
};

}  // namespace rozudida::sortmerge
