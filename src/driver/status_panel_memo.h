// What the status panel last drew and what its refreshes since then asked for, so that the
// refreshes of the index pass cost a few nanoseconds each. Internal to the status panel; kept in
// the run's context (no globals).
#pragma once

#include <array>
#include <cstdint>

#include "dbfiles/data_record.h"
#include "driver/panel_inputs.h"

namespace rozudida::driver {

// Invariant relied on: between two refreshes with the same step title nothing but the panel writes
// the panel's rows. The start-up refreshes each have their own title, the prompt and the sort run
// between two titles, and the index pass only reads records and inserts keys between refreshes;
// the final refresh changes finishTime. So a refresh that finds every input but the per-record
// ones unchanged need only bring the per-record fields up to date. Code that writes the panel's
// rows between two refreshes of one step must clear `valid`; debug builds check at every drawing
// that the cells are what a whole drawing would leave.
//
// Such a refresh records its per-record values and draws them only every kDrawInterval-th time,
// and whenever the run leaves the pass (flushPanel): the cells then hold exactly what that
// refresh would have drawn. In between they lag by fewer than kDrawInterval records, a few tens
// of microseconds, which no display showing at most 30 frames a second can show.
struct PanelMemo {
  // 64 records take some 25 us in the pass; drawing that seldom makes the drawing's cost per
  // record negligible, and the display never shows the lag.
  static constexpr int kDrawInterval = 64;

  bool valid = false;  // false until a refresh has drawn the whole panel
  // The inputs of the last whole drawing; any change but the per-record ones redraws everything.
  PanelInputs drawnInputs;

  // The per-record values in the cells.
  std::array<char, dbfiles::kKeyTextSize> drawnKey{};
  std::array<char, dbfiles::kNameTextSize> drawnName{};
  int32_t drawnRecordNumber = 0;
  int64_t drawnFreeStore = 0;
  int64_t drawnUnusedStack = 0;

  // The per-record values of the last refresh; ahead of the drawn ones while `pending`.
  std::array<char, dbfiles::kKeyTextSize> lastKey{};
  std::array<char, dbfiles::kNameTextSize> lastName{};
  int32_t lastRecordNumber = 0;
  bool pending = false;
  int refreshesSinceDrawing = 0;  // per-record refreshes since the cells were last brought up to date
};

}  // namespace rozudida::driver
