#include "driver/merge_run.h"

#include <utility>

#include "driver/end_diagnostic.h"
#include "driver/index_step.h"
#include "driver/run_context.h"
#include "driver/sort_step.h"
#include "driver/start_up.h"

namespace rozudida::driver {
namespace {

// The order matters: start-up fills in the source name and option word that the sort reads, and
// the sort writes the N-VORK.DAT that is then indexed. An empty optional means go on; a path with
// a "+", for example, ends in start-up as Syntax and the sort never runs.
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
  if (s.panel.stepTitle != kIndexingTitle) {
    note.moment = StopMoment::NothingWritten;
  } else if (!s.panel.finishTime.empty()) {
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
    case RunEnd::EarlierVersion:
    case RunEnd::SwapUnfinished:
    case RunEnd::CurrentMissing:
    case RunEnd::CurrentUnreadable:
    case RunEnd::SourceUnreadable:
    case RunEnd::DirectoryNotWritable:
    case RunEnd::DiskTooSmall: return exit_status::kNotFound;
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

RunResult runMerge(platform::Platform& platform, const RunOptions& options) {
  RunContext context(platform, options);
  prepareSignalEnd(FilesAtSignal::NothingWritten, context.note);
  const RunEnd end = run(context);
  platform.display.flush(platform.screen);
  if (end == RunEnd::Aborted) {
    noteStop(context.note, context.state);
  }
  return RunResult{end,
                   exitStatusFor(end),
                   std::move(context.note),
                   std::move(context.leftOut),
                   context.unguarded,
                   context.indexSpace};
}

}  // namespace rozudida::driver
