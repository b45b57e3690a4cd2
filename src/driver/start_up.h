// Start-up: frame and banner, command words, the claim on the directory, the source and share
// tests, the earlier-version guard, the checks before the prompt (pre_checks.h) and the
// confirmation prompt, up to the "  Sort/Merge  " refresh.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "driver/run_context.h"

namespace rozudida::driver {

// Runs start-up to the point where the sort step begins. nullopt when the run goes on; otherwise
// how it ended (the screen then shows why).
std::optional<RunEnd> startUp(RunContext& run);

// The last component of `path`: what follows its last "/" or "\"; all of it when it has none.
std::string_view nameInPath(std::string_view path);

// Whether `path` (word 1, not empty) may name the data file to add: no "+" anywhere, and no full
// stop in its name (the directories may hold them). Any other path gives the syntax text.
bool isUsablePath(std::string_view path);

// The line printed at the console cursor when another run holds the directory.
inline constexpr std::string_view kRunInProgressLine =
    "Another ROZUDIDA run is in progress in this directory!!!";

// The line printed at the console cursor when a swap of vorkswap is unfinished in the directory.
inline constexpr std::string_view kSwapUnfinishedLine =
    "A VORKSWAP of this database is unfinished: run VORKSWAP!!!";

// The line printed at the console cursor when the data file to add is VORK.DAT itself, after
// the source name.
inline constexpr std::string_view kSourceIsCurrentText = " is the current VORK.DAT!!!";

// The eight lines of the earlier-version warning.
const std::array<std::string_view, 8>& warningTextLines();

}  // namespace rozudida::driver
