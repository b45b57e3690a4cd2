#include "driver/quit_run.h"

#include "btree/index_repair.h"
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

bool closeIndex(RunContext& run, IndexEnd end, int* error) {
  int failure = 0;
  bool closed = true;
  if (run.state.indexOpen && run.workArea.has_value()) {
    // Flushed before it takes the name, so that after a crash of the machine the name never leads
    // to a file whose data did not reach the disk.
    closed = run.indexEngine.btreeFlush(*run.workArea) == btree::BtreeStatus::Ok;
    if (!closed) {
      failure = run.indexEngine.lastError(*run.workArea);  // before the close forgets the handle
    }
    if (run.indexEngine.btreeClose(*run.workArea) != 0) {
      // The file layer keeps a failed close's errno (a trim of the space reserved past the end,
      // say) with the handle, which the work area still holds.
      if (closed) {
        failure = run.indexEngine.lastError(*run.workArea);
      }
      closed = false;
    }
  }
  run.state.indexOpen = false;
  if (run.indexTemp.empty()) {
    return false;
  }
  platform::FileSystem& files = run.platform.files;
  bool sound = closed && end == IndexEnd::Keep;
  if (end == IndexEnd::Mend) {
    // Whatever the close managed (the cached nodes going out may fail as the write before did):
    // the repair judges the file as it is and keeps it only once it is on stable storage, so a
    // file whose flush failed goes.
    const btree::IndexRepair repair =
        btree::repairIndexFile(files, run.indexTemp, kIndexKeyLength, kIndexOrder);
    sound = repair == btree::IndexRepair::Sound || repair == btree::IndexRepair::Repaired;
  }
  const bool placed = sound && files.replace(run.indexTemp, kIndexFile);
  if (sound && !placed && failure == 0) {
    failure = files.lastError(platform::kNoFile);  // the rename's, before the removal
  }
  if (error != nullptr) {
    *error = failure;
  }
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
  (void)closeIndex(run, IndexEnd::Keep);
  run.platform.screen.setCursor(20, 1);
  return end;
}

}  // namespace rozudida::driver
