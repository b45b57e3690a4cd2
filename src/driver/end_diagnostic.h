// The line on standard error that tells the operator why a run ended without "Finish:" and what to
// do, in the GNU form "rozudida: FILE: REASON (what to do)", the reason from strerror. The screens
// stay as they are; this is the one place that composes these lines, and the one that writes
// them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/merge_run.h"

namespace rozudida::driver {

inline constexpr std::string_view kProgramName = "rozudida";

// Writes "rozudida: " + message and a line end to standard error, in one write.
void printDiagnostic(std::string_view message);

// "FILE: " + the text for `error` (an errno, or a reason of platform/error_text.h), or + `unknown`
// when `error` is 0.
std::string fileReason(std::string_view file, int error, std::string_view unknown);

// The message for the way `result` ended (without "rozudida: "); empty for Finished.
// `quitSignal` is the signal that brought an operator stop about, 0 when the operator did.
std::string endDiagnostic(const RunResult& result, int quitSignal);

// What an end left of N-VORK.DAT when it left no N-VORK.NDX, for the stderr line, and as the
// screen shows it below a fatal file error (a sentence of its own).
std::string_view filesLeftText(FilesLeft left);
std::string filesLeftLine(FilesLeft left);

// What the run's files are at a moment, should a second request to end or a fault end the process
// there: the handler removes the run's temporary files, or names the merge once it is marked for
// that (temporary_files.h), and writes the line prepared for the moment (signal_end_line.h).
enum class FilesAtSignal : uint8_t {
  NothingWritten,  // up to the sort's end: what the sort made goes
  MergeUnnamed,    // the merge complete and unnamed, the earlier pair untouched: the merge goes
  IndexDeleting,   // the earlier N-VORK.NDX being deleted: the merge goes
  MergeNamed,      // the merge is N-VORK.DAT, or the handler makes it that; no N-VORK.NDX
  IndexPart,       // N-VORK.NDX holds the keys of note.recordsIndexed of note.recordCount records
  IndexFailed,     // N-VORK.NDX is what an index failure left
  Complete,        // N-VORK.DAT and N-VORK.NDX are complete
  Settled,         // an end has settled the merge: note.left says what is left; no N-VORK.NDX
};

// Prepares that line for the moment `now` (counts and what is left from `note`), without
// allocating: "rozudida: stopped by signal N (NAME)" and what the files are.
void prepareSignalEnd(FilesAtSignal now, const EndNote& note);

// Lines for standard error about the run that are no reason for its end, in the order they arose
// (without "rozudida: "): a directory that could not be locked, the inputs whose last bytes are
// left out of the merge, a disk that may be too small for the index.
std::vector<std::string> runNotices(const RunResult& result);

// The line for a run shown on a terminal of `rows` by `columns` cells, smaller than the screen:
// what did not fit was not shown, so a figure cut at the edge reads as a wrong one.
std::string smallTerminalNotice(int rows, int columns);

// A sort code or an index failure line of the screen, and what it means here.
struct CodeMeaning {
  std::string code;     // the code's number, or the failure line
  std::string meaning;  // lower case, no full stop
};

// The catalogues (sortmerge/sort_status.h, index_failures.h) as the operator reads them, in
// screen order, with the line for an index status without one of its own last ("N" for its
// number); the manual page lists the same (tests hold it to them).
std::vector<CodeMeaning> sortCodeMeanings();
std::vector<CodeMeaning> indexFailureMeanings();

}  // namespace rozudida::driver
