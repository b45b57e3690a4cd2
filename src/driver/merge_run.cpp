#include "driver/merge_run.h"

#include <utility>

#include "driver/index_step.h"
#include "driver/run_context.h"
#include "driver/sort_step.h"
#include "driver/start_up.h"

namespace rozudida::driver {
namespace {

RunEnd run(RunContext& context) {
  if (const std::optional<RunEnd> end = startUp(context)) {
    return *end;
  }
  if (const std::optional<RunEnd> end = sortStep(context)) {
    return *end;
  }
  return indexStep(context);
}

// Where an Escape at a refresh found the run: the step shown on the panel and how far it got.
void noteStop(EndNote& note, const DriverState& s) {
  if (s.stepTitle != kIndexingTitle) {
    note.moment = StopMoment::NothingWritten;
  } else if (!s.finishTime.empty()) {
    note.moment = StopMoment::Indexed;
  } else if (s.recordNumber == 0) {
    note.moment = StopMoment::MergedNotIndexed;
  } else {
    // The refresh at record n comes before its read: the records before it are in the index.
    note.moment = StopMoment::Indexing;
    note.recordsIndexed = s.recordNumber - 1;
  }
}

}  // namespace

int exitStatusFor(RunEnd end) {
  switch (end) {
    case RunEnd::Finished: return exit_status::kCompleted;
    case RunEnd::FileError: return exit_status::kFileError;
    case RunEnd::Syntax:
    case RunEnd::SourceIsCurrent: return exit_status::kUsage;
    case RunEnd::SourceMissing:
    case RunEnd::EarlierVersion: return exit_status::kNotFound;
    case RunEnd::PromptRefused:
    case RunEnd::Aborted: return exit_status::kOperatorStop;
    case RunEnd::SortFailed: return exit_status::kSortFailed;
    case RunEnd::IndexFailed: return exit_status::kIndexFailed;
    case RunEnd::RunInProgress: return exit_status::kRunInProgress;
  }
  // Not reached: every end is listed above. An end added without a status must not pass for a
  // completed merge.
  return exit_status::kFileError;
}

bool isOperatorStop(RunEnd end) { return end == RunEnd::PromptRefused || end == RunEnd::Aborted; }

std::span<const std::string_view> exitStatusLines() {
  static constexpr std::string_view kLines[] = {
      "Exit status:",
      "  0      the merge completed: N-VORK.DAT and N-VORK.NDX are complete and the",
      "         final panel shows \"Finish:\" (also --help and --version)",
      "  1      a fatal file error (\"*Fatal file error: ...\"), or standard output",
      "         could not be written (\"write error\" on standard error)",
      "  2      usage: the syntax text (no path, a full stop in the name, a \"+\" in",
      "         the path), an unknown option, or a bad ROZUDIDA_ setting in the",
      "         environment; or the data file to add is VORK.DAT itself (through",
      "         any name or link); the reason on standard error",
      "  3      the data file to add is missing, or VORK.PTH marks an earlier version",
      "  4      the operator's stop: the prompt refused, or Escape at a refresh; in",
      "         the index pass N-VORK.NDX is left sound with the keys read so far",
      "  5      the sort/merge step failed (its failure report and code)",
      "  6      the index step failed (an index status, or an earlier N-VORK.NDX that",
      "         cannot be deleted); N-VORK.DAT is complete. After a failed index",
      "         write N-VORK.NDX is sound with the keys its close could still write:",
      "         those stored so far, or none when the cached nodes fail again (a",
      "         file-size limit); absent when not even its header could be written",
      "  7      another run is in progress in this directory",
      "  128+n  ended by signal n after the quit path, the files left as by Escape",
      "         (Ctrl-C 130, SIGHUP 129, SIGTERM 143); a kill (SIGKILL) in the index",
      "         pass leaves no N-VORK.NDX, and N-VORK.$I0, which may be deleted",
  };
  return kLines;
}

std::span<const std::string_view> optionLines() {
  static constexpr std::string_view kLines[] = {
      "Options and settings:",
      "  D                     (second word) keep the sort out of expanded memory;",
      "                        no effect here, the merged file is the same",
      "  -y, --yes             answer the prompt Y without reading a key (for",
      "                        scripts; printf Y | works too)",
      "  -h, --help            this text",
      "  --version             the version line",
      "  --                    the end of the options: a path may then start with \"-\"",
      "  ROZUDIDA_SORT_MEMORY  bytes of one sort memory-load, K, M or G suffix",
      "                        allowed (default: what both databases need, at",
      "                        most a quarter of the memory available or 64M)",
      "  ROZUDIDA_THREADS      threads of the sort, 1 to 1024 (default: the cores",
      "                        this process may use)",
      "  NO_COLOR              set and not empty: no colours; bold and reverse video",
      "  TERM                  dumb (or unset): no escape sequences, the screen as",
      "                        plain text at the prompt and at the end",
      "  LC_ALL, LC_CTYPE, LANG  a character set other than UTF-8: the frame in ASCII",
  };
  return kLines;
}

RunResult runMerge(platform::Platform& platform, const RunOptions& options) {
  RunContext context(platform, options);
  const RunEnd end = run(context);
  platform.display.flush(platform.screen);
  if (end == RunEnd::Aborted) {
    noteStop(context.note, context.state);
  }
  return RunResult{end, exitStatusFor(end), std::move(context.note), std::move(context.leftOut),
                   context.unguarded};
}

}  // namespace rozudida::driver
