// The merge run: the whole program as one function over an injected platform.
//
// Every end of the run is a return from runMerge(); main() only turns the result into the exit
// code. Tests run it in-process over fake keyboards and scratch directories and then look at the
// screen cells, the files and how it ended.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace rozudida::driver {

struct RunOptions {
  uint64_t sortMemoryLoad = 0;  // bytes of one sort memory-load; 0 = the sort engine's default
};

// How the run ended; every one but FileError has exit code 0.
enum class RunEnd {
  Syntax,          // no path, or a path with a full stop: the syntax text
  SourceMissing,   // the data file to add does not exist
  EarlierVersion,  // VORK.PTH present: the warning text
  PromptRefused,   // the confirmation prompt was answered with anything but Y
  Aborted,         // Escape at a panel refresh
  SortFailed,      // the sort reported a failure status
  IndexFailed,     // the index engine reported a failure status
  FileError,       // a plain file operation on N-VORK.DAT failed: the fatal file-error report
  Finished,        // the normal end: N-VORK.DAT and N-VORK.NDX written
};

struct RunResult {
  RunEnd end;
  int exitCode;
};

// The exit code of the fatal file-error report; all other ends give 0.
inline constexpr int kFileErrorExitCode = 1;

RunResult runMerge(platform::Platform& platform, const RunOptions& options);

// The nine lines of the syntax text, for the run and for `--help`.
const std::array<std::string_view, 9>& syntaxTextLines();

}  // namespace rozudida::driver
