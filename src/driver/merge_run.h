// The merge run: the whole program as one function over an injected platform.
//
// Every end of the run is a return from runMerge(); main() only turns the result into the exit
// code. Tests run it in-process over fake keyboards and scratch directories and then look at the
// screen cells, the files and how it ended.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/exit_status.h"
#include "platform/platform.h"

namespace rozudida::driver {

struct RunOptions {
  uint64_t sortMemoryLoad = 0;   // bytes of one sort memory-load; 0 = sized to the input and memoryAvailable
  uint64_t memoryAvailable = 0;  // bytes the machine can give the run; 0 = not known
  int sortThreads = 1;           // threads of the sort engine; the output is the same for any count
  // Raised by a request to end (a signal): the sort stops at its next block, removes its files,
  // and the run ends as a stop (Aborted), N-VORK.DAT and N-VORK.NDX as they were. Null: the sort
  // runs to its end.
  const std::atomic<bool>* cancelSort = nullptr;
  // The confirmation prompt is drawn as ever and taken as answered Y, without reading a key.
  bool answerYes = false;
};

// How the run ended; exitStatusFor() gives each its exit status.
enum class RunEnd {
  Syntax,           // no path, a full stop in the name or a "+" in the path: the syntax text
  SourceMissing,    // the data file to add does not exist
  EarlierVersion,   // VORK.PTH present: the warning text
  PromptRefused,    // the confirmation prompt was answered with anything but Y
  Aborted,          // Escape at a panel refresh, or the sort cancelled by a request to end
  SortFailed,       // the sort reported a failure status
  IndexFailed,      // the index engine reported a failure status
  FileError,        // a plain file operation on the merge failed, or a file of the run is not as
                    // written: the fatal file-error report
  Finished,         // the normal end: N-VORK.DAT and N-VORK.NDX written
  RunInProgress,    // another run holds this directory: nothing read, written or deleted
  SourceIsCurrent,  // the data file to add is VORK.DAT itself, through some name or link
  SwapUnfinished,   // a vorkswap was stopped here before it ended: nothing read, written or deleted
  // Checks before the prompt of what the run needs; nothing was written.
  CurrentMissing,        // no VORK.DAT in this directory
  CurrentUnreadable,     // VORK.DAT is no regular file, or cannot be opened for reading
  SourceUnreadable,      // the data file to add is found but cannot be opened for reading
  DirectoryNotWritable,  // no new file can be made in this directory
  DiskTooSmall,          // the disk has less free space than the merge writes
};

// Whether `value` is one of the enumerators: a switch with a case for each and no default, so that
// one added without its case here fails the build (-Wswitch, an error with -Werror). Tests list
// the enumerators through it (tests/support/every_enumerator.h), to hold a catalogue to them.
constexpr bool isRunEnd(RunEnd value) {
  switch (value) {
    case RunEnd::Syntax:
    case RunEnd::SourceMissing:
    case RunEnd::EarlierVersion:
    case RunEnd::PromptRefused:
    case RunEnd::Aborted:
    case RunEnd::SortFailed:
    case RunEnd::IndexFailed:
    case RunEnd::FileError:
    case RunEnd::Finished:
    case RunEnd::RunInProgress:
    case RunEnd::SourceIsCurrent:
    case RunEnd::SwapUnfinished:
    case RunEnd::CurrentMissing:
    case RunEnd::CurrentUnreadable:
    case RunEnd::SourceUnreadable:
    case RunEnd::DirectoryNotWritable:
    case RunEnd::DiskTooSmall: return true;
  }
  return false;
}

// Where the run stood when the operator (or a quit signal, through the keyboard) stopped it.
enum class StopMoment : uint8_t {
  NothingWritten,    // before the sort: no file was written
  AtPrompt,          // the prompt was answered with a key other than Y
  NoAnswer,          // the prompt got no key at all: standard input ended or could not be read (or a
                     // quit signal came); error holds the read's errno when it failed
  MergedNotIndexed,  // N-VORK.DAT complete; the index step had not begun its pass
  Indexing,          // N-VORK.DAT complete; N-VORK.NDX holds the keys of the first records only
  Indexed,           // N-VORK.DAT and N-VORK.NDX complete: stopped at the last refresh
};

// What an end after the sort left of N-VORK.DAT and the earlier N-VORK.NDX. The merge takes the
// name N-VORK.DAT only once the earlier N-VORK.NDX is gone and that is on stable storage, so a
// new N-VORK.DAT never stands beside an index of other data.
enum class FilesLeft : uint8_t {
  Unchanged,     // N-VORK.DAT and N-VORK.NDX as they were: the sort did not complete, or its
                 // merge was removed before the earlier N-VORK.NDX went
  MergeDropped,  // the earlier N-VORK.NDX deleted, the merge removed: N-VORK.DAT as it was
  Merged,        // N-VORK.DAT is the complete merge; N-VORK.NDX as the end says
};

// What the step that ended the run noted about the end, for the line on standard error
// (end_diagnostic.h composes it). Each end fills the fields it names; the rest stay as they are.
struct EndNote {
  std::string file;           // the file the end is about, as typed when it is the file to add (the
                              // path as given for Syntax); empty when none
  int error = 0;              // errno of the failing call; 0 when none is known
  int16_t code = 0;           // SortFailed: the sort status; IndexFailed: the index status, 0 for an
                              // earlier N-VORK.NDX that could not be deleted
  std::string what;           // FileError: what could not be done, e.g. "read record 5"
  bool notAsWritten = false;  // FileError: `file` has gone (error says why) or names another file
  StopMoment moment = StopMoment::NothingWritten;  // PromptRefused and Aborted
  int32_t recordsIndexed = 0;                      // Indexing: records of N-VORK.DAT the index pass had done
  int32_t recordCount = 0;                         // Indexing: records in N-VORK.DAT
  FilesLeft left = FilesLeft::Unchanged;           // set at every end after the sort
  bool indexNamed = false;                         // the index took the name N-VORK.NDX
  uint64_t bytesNeeded = 0;                        // DiskTooSmall: what the merge writes at most at once
  uint64_t bytesFree = 0;                          // DiskTooSmall: what the disk has free
  bool throughWorkFiles = false;                   // DiskTooSmall: bytesNeeded counts the work files
};

// Free disk space that holds N-VORK.DAT but perhaps not also the index beside it: the run goes
// on, and standard error tells.
struct IndexSpace {
  uint64_t free = 0;    // bytes free before the run
  uint64_t merged = 0;  // what N-VORK.DAT takes
  uint64_t index = 0;   // what the index may take at most
};

// A data file whose length is not a whole number of records: the sort reads its whole records
// only, and leaves the bytes after them out.
struct LeftOutBytes {
  std::string file;    // the name as the run used it; the file to add as typed
  int64_t length = 0;  // the file's length in bytes
  int64_t bytes = 0;   // bytes after its last whole record
  bool ctrlZ = false;  // those are one Ctrl-Z, the old platform's end-of-file mark
};

struct RunResult {
  RunEnd end;
  int exitCode;
  EndNote note;                          // what endDiagnostic() tells about the end
  std::vector<LeftOutBytes> leftOut;     // the inputs with bytes left out, in input order
  bool unguarded = false;                // the directory could not be locked against a second run
  std::optional<IndexSpace> indexSpace;  // the disk may be too small for the index
};

// The exit status of each end; the one place that decides it.
int exitStatusFor(RunEnd end);

// True for the ends that a quit signal brings about: the keyboard then gives Escape at a refresh
// and no key at the prompt. The process then ends by that signal instead.
bool isOperatorStop(RunEnd end);

RunResult runMerge(platform::Platform& platform, const RunOptions& options);

// The nine lines of the syntax text, which a command line without a usable path shows.
const std::array<std::string_view, 9>& syntaxTextLines();

}  // namespace rozudida::driver
