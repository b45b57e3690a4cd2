// The process's exit statuses and the catalogue of what each means: the one place they are
// written, for --help and the manual.
#pragma once

#include <string>
#include <string_view>

namespace rozudida::driver {

// One status per class of end (exitStatusFor() in merge_run.h decides which). Only a completed
// merge gives 0, so a script may replace the database with N-VORK.DAT and N-VORK.NDX when the
// status is 0 and never else.
namespace exit_status {
inline constexpr int kCompleted = 0;
inline constexpr int kFileError = 1;
inline constexpr int kUsage = 2;
inline constexpr int kNotFound = 3;
inline constexpr int kOperatorStop = 4;
inline constexpr int kSortFailed = 5;
inline constexpr int kIndexFailed = 6;
inline constexpr int kRunInProgress = 7;
inline constexpr int kSignalBase = 128;  // + n
}  // namespace exit_status

// A status and what it means, in brief: lower case, no full stop.
struct ExitStatusMeaning {
  int status;
  std::string_view meaning;
};

// Every status, in their order (a test holds every end's status to a row).
inline constexpr ExitStatusMeaning kExitStatuses[] = {
    // N-VORK.DAT and N-VORK.NDX complete; also --help and --version.
    {exit_status::kCompleted, "only when the merge completed (\"Finish:\" on the final panel)"},
    // The fatal file-error report.
    {exit_status::kFileError, "a file error, or standard output not written"},
    // The syntax text, VORK.DAT to add to itself, or a bad setting.
    {exit_status::kUsage, "a usage error"},
    // No data file to add, an earlier-version database, an unfinished swap, an input that cannot
    // be read, a directory that cannot be written or a disk too small.
    {exit_status::kNotFound, "a check before the prompt refused"},
    // Escape at a refresh.
    {exit_status::kOperatorStop, "the operator's stop (the prompt refused, or Escape)"},
    // The sort's failure report.
    {exit_status::kSortFailed, "the sort failed"},
    // The index step's failure line.
    {exit_status::kIndexFailed, "the index step failed"},
    // Another run holds this directory.
    {exit_status::kRunInProgress, "another rozudida or vorkswap runs in this directory"},
    // Stopped by signal n after the quit path.
    {exit_status::kSignalBase, "ended by signal n"},
};

// The status as the tables write it: "5", or "128+n" for the signals' statuses.
std::string exitStatusTag(int status);

}  // namespace rozudida::driver
