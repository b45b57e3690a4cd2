// What the last status panel refresh drew, so that the refresh of the next record writes only the
// fields that changed. Internal to the status panel; kept in the run's context (no globals).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "dbfiles/data_record.h"

namespace rozudida::driver {

// Invariant relied on: between two refreshes with the same step title nothing but the panel writes
// the panel's rows. The start-up refreshes each have their own title, the prompt and the sort run
// between two titles, and the index pass only reads records and inserts keys between refreshes;
// the final refresh changes finishTime. So a refresh that finds every input but the per-record
// ones unchanged may write just the per-record fields that changed. Code that writes the panel's
// rows between two refreshes of one step must clear `valid`.
struct PanelMemo {
  bool valid = false;  // false until a refresh has drawn the whole panel
  // The inputs of the last refresh; any change but the per-record ones redraws the whole panel.
  std::string_view stepTitle;
  bool shareMode = false;
  uint8_t panelAttr = 0;
  uint8_t alertAttr = 0;
  int32_t numRecs = 0;
  std::string startTime;
  std::string finishTime;
  // The per-record inputs, rewritten field by field when they change.
  std::array<char, dbfiles::kKeyTextSize> keyText{};
  std::array<char, dbfiles::kNameTextSize> nameText{};
  int32_t recordNumber = 0;
  int64_t freeStore = 0;
  int64_t unusedStack = 0;
};

}  // namespace rozudida::driver
