// The sort step: one call of the sort/merge engine merges VORK.DAT and the file to add into a new
// file beside N-VORK.DAT, which takes that name in the index step; a failure is reported and the
// run quits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "driver/run_context.h"

namespace rozudida::driver {

// The first input, the current database, which the run never changes.
inline constexpr std::string_view kCurrentDataFile = "VORK.DAT";
inline constexpr std::string_view kMergedDataFile = "N-VORK.DAT";

// The control string for the option word: "D" keeps the engine out of expanded memory.
std::string_view sortControlFor(std::string_view optionWord);

// The bytes of one memory-load of the sort for inputs of `inputBytes` bytes: the setting, or
// sized to the input and the memory available.
uint64_t sortMemoryLoad(const RunOptions& options, uint64_t inputBytes);

// "VORK.DAT+" followed by the source name.
std::string inputListFor(std::string_view sourceName);

// Runs the sort. nullopt when it succeeded (row 22 is blanked and the cursor stands at row 23),
// with the complete merge closed under its own name (run.mergeTemp), unflushed, for the index
// step to name;
// otherwise the failure report is printed and the run has quit, or, when a request to end
// cancelled the sort, the run has quit as a stop (Aborted), N-VORK.DAT and N-VORK.NDX as they were.
std::optional<RunEnd> sortStep(RunContext& run);

}  // namespace rozudida::driver
