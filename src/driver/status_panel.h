// The status panel inside the frame (rows 9 to 14) and the abort key.
#pragma once

#include "driver/run_context.h"

namespace rozudida::driver {

// Measures the memory figures, takes at most one waiting key and, unless it is Escape, writes the
// panel fields straight into the screen cells. True when Escape was read: nothing is drawn then,
// and the caller runs quitRun before doing anything else. Costs no file access and no allocation,
// since the index pass calls it once per record.
bool refreshPanel(RunContext& run);

}  // namespace rozudida::driver
