#include "driver/quit_run.h"

#include "driver/index_step.h"
#include "driver/status_panel.h"

namespace rozudida::driver {

void closeDataFiles(RunContext& run) {
  if (run.dataFile != platform::kNoFile) {
    // Closing a file only read from loses nothing, so its result is not reported.
    run.fileTools.closeFile(run.dataFile);
    run.dataFile = platform::kNoFile;
  }
}

bool closeIndex(RunContext& run, bool sound) {
  if (run.state.indexOpen && run.workArea.has_value()) {
    // Flushed before it takes the name, so that after a crash of the machine the name never leads
    // to a file whose data did not reach the disk.
    sound = run.indexEngine.btreeFlush(*run.workArea) == btree::BtreeStatus::Ok && sound;
    sound = run.indexEngine.btreeClose(*run.workArea) == 0 && sound;
  }
  run.state.indexOpen = false;
  if (run.indexTemp.empty()) {
    return false;
  }
  platform::FileSystem& files = run.platform.files;
  const bool placed = sound && files.replace(run.indexTemp, kIndexFile);
  if (!placed) {
    // Nothing more can be done about a file that will not go; it holds no name of the run's.
    (void)files.remove(run.indexTemp);
  }
  run.indexTemp.clear();
  return placed;
}

RunEnd quitRun(RunContext& run, RunEnd end) {
  flushPanel(run);
  closeDataFiles(run);
  (void)closeIndex(run, true);
  run.platform.screen.setCursor(20, 1);
  return end;
}

}  // namespace rozudida::driver
