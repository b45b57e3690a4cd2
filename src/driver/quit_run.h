// The quit path: every early or aborted end of a run, and the closing of the files a run holds
// open, which the normal end and the failure reports share.
#pragma once

#include "driver/merge_run.h"
#include "driver/run_context.h"

namespace rozudida::driver {

// Every early or aborted end: closes the data files and the index if open (which then takes its
// name: an Escape leaves a sound index of the records inserted so far), puts the console
// cursor at row 20, column 1, and gives back `end` for the run to return.
RunEnd quitRun(RunContext& run, RunEnd end);

// Closes every data file the run holds open.
void closeDataFiles(RunContext& run);

// Ends the index: if it is open, puts it on stable storage and closes it, and clears indexOpen;
// then, when `sound` and all of that succeeded, its file takes the name N-VORK.NDX. Otherwise the
// file under its temporary name is removed. True when the file took the name.
bool closeIndex(RunContext& run, bool sound);

}  // namespace rozudida::driver
