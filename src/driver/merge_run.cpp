#include "driver/merge_run.h"

#include "driver/index_step.h"
#include "driver/run_context.h"
#include "driver/sort_step.h"
#include "driver/start_up.h"

namespace rozudida::driver {
namespace {

int exitCodeFor(RunEnd end) { return end == RunEnd::FileError ? kFileErrorExitCode : 0; }

RunEnd run(RunContext& context) {
  if (const std::optional<RunEnd> end = startUp(context)) {
    return *end;
  }
  if (const std::optional<RunEnd> end = sortStep(context)) {
    return *end;
  }
  return indexStep(context);
}

}  // namespace

RunResult runMerge(platform::Platform& platform, const RunOptions& options) {
  RunContext context(platform, options);
  const RunEnd end = run(context);
  platform.display.flush(platform.screen);
  return RunResult{end, exitCodeFor(end)};
}

}  // namespace rozudida::driver
