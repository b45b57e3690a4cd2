// The status panel inside the frame (rows 9 to 14) and the abort key.
#pragma once

#include "driver/run_context.h"

namespace rozudida::driver {

// One refresh: measures the memory figures, takes at most one waiting key and, unless it is
// Escape, shows the panel fields. True when Escape was read: this refresh draws nothing, and the
// caller runs quitRun before doing anything else. Costs no file access and no allocation, since
// the index pass calls it once per record; the per-record fields reach the cells every few dozen
// refreshes and at flushPanel (see status_panel_memo.h).
bool refreshPanel(RunContext& run);

// refreshPanel() for a refresh after which nothing but s.recordNumber and s.currentRecord changed
// (the index pass's refresh of each record), without comparing the panel's other inputs.
bool refreshRecordPanel(RunContext& run);

// Brings the cells up to what the last refresh showed. Every way out of the index pass calls it
// before it writes anything else or ends the run.
void flushPanel(RunContext& run);

}  // namespace rozudida::driver
