// The checks before the prompt of what can be known before anything is written: VORK.DAT and the
// data file to add open for reading, the directory can take new files, and the disk has room for
// what the merge writes. A refusal here costs the operator nothing; the same fault found by the
// sort would come after the prompt, some after the whole input has been read.
#pragma once

#include <optional>
#include <string_view>

#include "driver/run_context.h"

namespace rozudida::driver {

// The lines printed at the console cursor (row 1, above the frame) for each refusal. The texts of
// an input that is not there or cannot be read follow its name (also the data file to add's, when
// the search before these checks does not find it).
inline constexpr std::string_view kNotFoundText = " not found!!!";
inline constexpr std::string_view kUnreadableText = " cannot be read!!!";
inline constexpr std::string_view kDirectoryNotWritableLine = "This directory cannot be written!!!";
inline constexpr std::string_view kDiskTooSmallLine = "Not enough disk space for N-VORK.DAT!!!";

// Runs the checks in that order, after the data file to add was found and before the prompt.
// nullopt when the run goes on: then run.outputRights holds VORK.DAT's rights for the new files,
// and run.indexSpace is set when the disk may not hold the index beside N-VORK.DAT. Otherwise the
// refusal, its line on the screen and its note taken.
std::optional<RunEnd> checkBeforePrompt(RunContext& run);

}  // namespace rozudida::driver
