// The quit path: every early or aborted end of a run, and the closing of the files a run holds
// open, which the normal end and the failure reports share.
#pragma once

#include "driver/merge_run.h"
#include "driver/run_context.h"

namespace rozudida::driver {

// Every early or aborted end: closes the data files and the index if open, puts the console
// cursor at row 20, column 1, and gives back `end` for the run to return.
RunEnd quitRun(RunContext& run, RunEnd end);

// Closes every data file the run holds open.
void closeDataFiles(RunContext& run);

// Closes the index if it is open (its result ignored) and clears indexOpen.
void closeIndex(RunContext& run);

}  // namespace rozudida::driver
