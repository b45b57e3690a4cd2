#include "driver/quit_run.h"

#include "driver/status_panel.h"

namespace rozudida::driver {

void closeDataFiles(RunContext& run) {
  if (run.dataFile != platform::kNoFile) {
    // Closing a file only read from loses nothing, so its result is not reported.
    run.fileTools.closeFile(run.dataFile);
    run.dataFile = platform::kNoFile;
  }
}

void closeIndex(RunContext& run) {
  if (run.state.indexOpen && run.workArea.has_value()) {
    // The close's own result tells nothing the run could act on.
    run.indexEngine.btreeClose(*run.workArea);
  }
  run.state.indexOpen = false;
}

RunEnd quitRun(RunContext& run, RunEnd end) {
  flushPanel(run);
  closeDataFiles(run);
  closeIndex(run);
  run.platform.screen.setCursor(20, 1);
  return end;
}

}  // namespace rozudida::driver
