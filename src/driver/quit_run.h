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

// What an end knows of the index it closes.
enum class IndexEnd {
  Keep,    // every insertion completed or changed nothing: the file takes the name
  Mend,    // a read or write of an insertion failed: the file may hold part of a node past the
           // header's length or a node that nothing links; it takes the name once put right
           // (repairIndexFile), and goes when it cannot be
  Remove,  // the file goes
};

// Ends the index: if it is open, puts it on stable storage and closes it, and clears indexOpen;
// then its file takes the name N-VORK.NDX as `end` says (Keep: when all of that succeeded; Mend:
// when the file is sound or put right and then on stable storage, which a file whose flush failed
// never is: a failed flush stays failed). Otherwise the file under its temporary name is removed.
// True when the file took the name. `error`, when given, receives the errno of the first call that
// failed (0 when none did or the reason is not known), for the stderr line.
bool closeIndex(RunContext& run, IndexEnd end, int* error = nullptr);

}  // namespace rozudida::driver
