// The index rebuild step: N-VORK.NDX built anew over N-VORK.DAT, one key per record that has one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "btree/btree.h"
#include "dbfiles/data_record.h"
#include "driver/quit_run.h"
#include "driver/run_context.h"

namespace rozudida::driver {

inline constexpr std::string_view kIndexFile = "N-VORK.NDX";
// The index is written under a name of its own and takes N-VORK.NDX only once the engine has closed
// it, so that a run killed meanwhile leaves no N-VORK.NDX rather than part of one. The names tried,
// a taken one skipped: the extension "$I" and a digit ("N-VORK.$I0"), which nothing else uses.
inline constexpr int kIndexTempNames = 10;
std::string indexTempName(int attempt);
// The index's parameters: room for the longest record key (8 key bytes + 4 record-number bytes),
// 20 entries a node, the engine's usual path stack.
inline constexpr uint16_t kIndexKeyLength = dbfiles::kIndexKeyMaxSize;
inline constexpr uint16_t kIndexOrder = 20;
inline constexpr uint16_t kIndexHeightFactor = btree::kDefaultHeightFactor;

// The most bytes an index of `keys` keys built by this step takes: every node but the root holds
// at least kIndexOrder entries, so there are at most keys / kIndexOrder of them besides the root.
// (Keys in ascending order, as the step inserts them, leave most nodes at about that.)
uint64_t indexBytesAtMost(uint64_t keys);

// The key of each record in N-VORK.NDX.
using dbfiles::IndexKey;

// Runs the step to the end of the program: the finish time on the panel and the cursor at row 20
// (Finished), or Escape (Aborted), an index failure (IndexFailed) or a failed file operation on
// the merge (FileError), each with what it leaves on the screen. The merge takes the name
// N-VORK.DAT only once the earlier N-VORK.NDX's deletion is on stable storage (quit_run.h). A shortage of
// memory is an index failure, never an exception, with the index closed and sound as far as it got.
RunEnd indexStep(RunContext& run);

// closeIndex() failed (quit_run.h) at an end that was to keep the index: the index failure report
// about the call that failed, "*DOS I/O error" on the screen.
RunEnd endWithIndexCloseFailure(RunContext& run, const IndexCloseFailure& failure);

}  // namespace rozudida::driver
