// The quit path: every early or aborted end of a run, and the closing of the files a run holds
// open, which the normal end and the failure reports share.
//
// The order of every end after the sort: the merge first (it takes the name N-VORK.DAT, flushed,
// or goes), then the index (which takes the name N-VORK.NDX only beside the merge it indexes).
// So N-VORK.NDX is never an index of other data than the N-VORK.DAT beside it, whatever stops the
// run and wherever a power cut comes.
#pragma once

#include <string>

#include "driver/merge_run.h"
#include "driver/run_context.h"

namespace rozudida::driver {

// Every early or aborted end: settles the merge (endMerge, Name), closes the index if open (which
// then takes its name: an Escape leaves a sound index of the records inserted so far), puts the
// console cursor at row 20, column 1, and gives back `end` for the run to return. When the merge
// cannot be named, the end is the fatal file-error report (endWithFileError); when the index
// cannot take its name, the index failure report about the call that failed.
RunEnd quitRun(RunContext& run, RunEnd end);

// Closes every data file the run holds open.
void closeDataFiles(RunContext& run);

// How an end treats the merge while it has no name of its own yet.
enum class MergeEnd {
  Name,  // it takes the name N-VORK.DAT if it may (the earlier N-VORK.NDX is gone), else it goes
  Drop,  // it goes: a failed operation on it says it may not be whole
};

// Settles the merge at an end; nothing when it has its name already or there is none. Name, once
// the earlier N-VORK.NDX's deletion is on stable storage: the merge is put on stable storage (the
// flush started at the sort's end has run behind the pass; this waits for what is left), closed,
// renamed over N-VORK.DAT, and the directory flushed. Otherwise, and when the flush or the rename
// fails, the merge is removed and N-VORK.DAT stays what it was. The data file is closed whatever
// happens, and note.left tells what is left. False when a call failed: note.file, note.what and
// note.error then say which, for endWithFileError.
bool endMerge(RunContext& run, MergeEnd end);

// The fatal file-error report about the call the note names (note.file, note.what, note.error;
// note.notAsWritten for a file of the run whose name no longer stands for it), its two lines at
// the console cursor: the merge removed unless it has its name, the index removed, the finish
// time taken (not shown).
RunEnd endWithFileError(RunContext& run);

// What an end knows of the index it closes.
enum class IndexEnd {
  Keep,     // every insertion completed or changed nothing: the file takes the name
  Flushed,  // as Keep, and the file is on stable storage as it stands (flushed since its last
            // write): the close does not flush it again
  Mend,     // a read or write of an insertion failed: the file may hold part of a node past the
            // header's length or a node that nothing links; it takes the name once put right
            // (repairIndexFile), and goes when it cannot be
  Remove,   // the file goes
};

// A call of closeIndex() that failed while the index was to take its name, or after it took it.
struct IndexCloseFailure {
  std::string file;  // the file the call was about (the index under its temporary name, or
                     // N-VORK.NDX for the flush of its directory); empty when no call failed
  int error = 0;     // its errno, 0 when not known
};

// Ends the index: if it is open, puts it on stable storage and closes it, and clears indexOpen;
// then its file takes the name N-VORK.NDX as `end` says (Keep, Flushed: when all of that
// succeeded; Mend: when the file is sound or put right and then on stable storage, which a file
// whose flush failed never is: a failed flush stays failed), and only once the merge is
// N-VORK.DAT (mergeNamed), and the directory is flushed after the rename. Otherwise the file under
// its temporary name is removed. True when the file took the name (note.indexNamed says so too),
// even when the flush of the directory failed. `failure`, when given, receives the first call
// that failed of a Keep or Flushed index that was to take the name (its flush, close or rename),
// or the flush of the directory after any index took it, for the stderr line.
bool closeIndex(RunContext& run, IndexEnd end, IndexCloseFailure* failure = nullptr);

}  // namespace rozudida::driver
