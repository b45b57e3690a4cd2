// The state of one merge run, shared by start-up, the sort step, the index step and the panel.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "dbfiles/data_record.h"
#include "driver/panel_inputs.h"
#include "sortmerge/sort_merge.h"

namespace rozudida::driver {

// The command line is split into at most this many words; only words 1 and 2 are used.
inline constexpr size_t kCommandWordCount = 11;

// The step titles shown on the panel, 14 characters each.
inline constexpr std::string_view kInitializingTitle = " Initializing ";
inline constexpr std::string_view kSortMergeTitle = "  Sort/Merge  ";
inline constexpr std::string_view kIndexingTitle = "   Indexing   ";

struct DriverState {
  std::array<std::string, kCommandWordCount> commandWords;  // set once by the word splitting
  std::string sourceName;                                   // word 1 + ".DAT": the data file to add
  // Word 1 as typed, not upper-cased, + ".DAT": how standard error names the data file to add.
  std::string typedSourceName;
  std::string optionWord;  // word 2, empty when absent; "D" keeps the sort out of expanded memory
  PanelInputs panel;       // what the status panel shows but the record fields below
  sortmerge::SortStatus sortStatus = sortmerge::SortStatus::Ok;  // status reported by the sort
  int32_t recordNumber = 0;             // the record the index pass is at; count + 1 after the pass
  dbfiles::DataRecord currentRecord{};  // the last record the pass read; all zero before
  bool indexOpen = false;               // true from btreeOpen's return until the index is closed
};

// How standard error names `file`: the data file to add as the operator typed it (the screen shows
// it upper-cased), any other file by the name the run gave it.
inline std::string_view nameAsTyped(const DriverState& s, std::string_view file) {
  return file == s.sourceName ? std::string_view(s.typedSourceName) : file;
}

}  // namespace rozudida::driver
