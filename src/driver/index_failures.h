// The catalogue of the index step's failure lines: what the screen shows when the step fails and
// what each means, for the line on standard error and the manual. The one place they are written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "btree/btree.h"

namespace rozudida::driver {

// A failure line and what it means here: lower case, no full stop.
struct IndexFailure {
  std::string_view line;
  std::string_view meaning;
};

// An engine status and its failure line. The statuses that are no failure of the step have none:
// the step ends with one only by a fault, under kUnknownIndexStatus's line.
struct IndexStatusLine {
  btree::BtreeStatus status;
  IndexFailure failure;
};

// Every status of the index engine, one row each, in the order of their numbers (a test holds the
// rows to the enum).
inline constexpr IndexStatusLine kIndexStatusLines[] = {
    {btree::BtreeStatus::Ok, {}},
    {btree::BtreeStatus::NotFound, {}},
    {btree::BtreeStatus::KeyExists, {}},
    {btree::BtreeStatus::CannotOpenOrCreate,
     {"*Cannot open or Create BTREE", "the new index, N-VORK.$I0 until it is closed, cannot be created"}},
    {btree::BtreeStatus::InvalidFileOrWorkArea,
     {"*Invalid Btree file or work area", "the index file or the engine's work area is unsound (a fault)"}},
    {btree::BtreeStatus::WriteError,
     {"*DOS Write error", "the header of the new index N-VORK.$I0 cannot be written"}},
    {btree::BtreeStatus::IoError, {"*DOS I/O error", "a node or the header cannot be read or written"}},
    {btree::BtreeStatus::HeightFactorTooSmall,
     {"*HEIGHT factor too small", "the tree would grow deeper than the engine allows"}},
};

// The step's own failures, which are no status of the engine. Something of the earlier
// N-VORK.NDX's name is still there after its deletion:
inline constexpr IndexFailure kIndexNotDeleted = {
    "*Cannot delete the earlier N-VORK.NDX", "a directory holds the name, or the file cannot be deleted"};
// Memory ran out in the step (its work area, the panel's texts, a read of N-VORK.DAT that the host
// had no buffer for):
inline constexpr IndexFailure kIndexNoMemory = {"*Not enough memory for the index",
                                                "memory for the index pass cannot be had"};
// An engine status without a line of its own: the line is this and the status's number; "N" is
// that number in the meaning.
inline constexpr IndexFailure kUnknownIndexStatus = {"*Unknown Error Code: in BTREE ",
                                                     "an index status N without a line of its own (a fault)"};
// What such a status means on the line on standard error.
inline constexpr std::string_view kUndocumentedIndexStatus = "a status the index engine does not document";

// The end note's code of the step's own failures: no failure status of the engine is 0 or below.
inline constexpr int16_t kIndexNotDeletedCode = 0;
inline constexpr int16_t kIndexNoMemoryCode = -1;

// The failure line the screen shows for an engine status.
std::string indexFailureLine(btree::BtreeStatus status);

// The failure line and what it means, for an end note's code: an engine status or one of the
// step's own.
std::string failureLineOf(int16_t code);
std::string_view failureMeaningOf(int16_t code);

}  // namespace rozudida::driver
