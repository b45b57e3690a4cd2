#include "driver/quit_run.h"

#include <cerrno>
#include <string>
#include <utility>

#include "btree/index_repair.h"
#include "driver/end_diagnostic.h"
#include "driver/index_step.h"
#include "driver/sort_step.h"
#include "driver/status_panel.h"
#include "platform/error_text.h"

namespace rozudida::driver {

void closeDataFiles(RunContext& run) {
  if (run.dataFile != platform::kNoFile) {
    // Closing a file only read from loses nothing, so its result is not reported.
    run.fileTools.closeFile(run.dataFile);
    run.dataFile = platform::kNoFile;
  }
}

namespace {

// A call on the merge failed: what the note tells of it.
void noteMergeFailure(RunContext& run, std::string file, std::string what, int error) {
  run.note.file = std::move(file);
  run.note.what = std::move(what);
  run.note.error = error;
  run.note.notAsWritten = false;
}

// endMerge() for a merge not yet settled.
bool settleMerge(RunContext& run, MergeEnd end) {
  platform::FileSystem& files = run.platform.files;
  bool failed = false;
  if (end == MergeEnd::Name && run.indexNameFree) {
    // Data first, then the name, then the directory: no name ever leads to data that a power cut
    // could still take away.
    const bool flushed = run.dataFile != platform::kNoFile && files.flush(run.dataFile);
    if (!flushed) {
      const int error = run.dataFile != platform::kNoFile ? files.lastError(run.dataFile) : 0;
      noteMergeFailure(run, run.mergeTemp, "flush " + run.mergeTemp, error);
      failed = true;
    }
    closeDataFiles(run);
    if (flushed) {
      if (files.replace(run.mergeTemp, kMergedDataFile)) {
        run.mergeTemp.clear();
        run.note.left = FilesLeft::Merged;
        if (!files.flushDirectory(kMergedDataFile)) {
          // The merge is N-VORK.DAT and its data is on stable storage, but its name may not be:
          // no index may rely on it.
          noteMergeFailure(run, std::string(kMergedDataFile), "flush the directory of N-VORK.DAT",
                           files.lastError(platform::kNoFile));
          return false;
        }
        run.mergeNamed = true;
        return true;
      }
      const int error = files.lastError(platform::kNoFile);
      noteMergeFailure(run, run.mergeTemp, "rename " + run.mergeTemp + " to N-VORK.DAT", error);
      run.note.notAsWritten = error == ENOENT;  // another program took it away, or its directory
      failed = true;
    }
  }
  closeDataFiles(run);
  // Nothing more can be done about a file that will not go; it holds no name of the run's.
  (void)files.remove(run.mergeTemp);
  run.mergeTemp.clear();
  run.note.left = run.indexDeleted ? FilesLeft::MergeDropped : FilesLeft::Unchanged;
  return !failed;
}

}  // namespace

bool endMerge(RunContext& run, MergeEnd end) {
  if (run.mergeTemp.empty()) {
    closeDataFiles(run);
    return true;
  }
  const bool settled = settleMerge(run, end);
  prepareSignalEnd(run.mergeNamed ? FilesAtSignal::MergeNamed : FilesAtSignal::Settled, run.note);
  return settled;
}

RunEnd endWithFileError(RunContext& run) {
  flushPanel(run);
  (void)endMerge(run, MergeEnd::Drop);
  (void)closeIndex(run, IndexEnd::Remove);
  const EndNote& note = run.note;
  platform::Screen& screen = run.platform.screen;
  // The one line of every fatal file error starts with this; what failed follows.
  const std::string fatal = "*Fatal file error: ";
  if (!note.notAsWritten) {
    screen.printLine(fatal + "cannot " + platform::withReason(note.what, note.error));
  } else if (note.error != 0) {
    screen.printLine(platform::withReason(fatal + note.file + " has gone", note.error));
  } else {
    screen.printLine(fatal + note.file + " was replaced by another file");
  }
  screen.printLine(filesLeftLine(note.left));
  run.state.panel.finishTime = run.platform.clock.timeOfDay();
  return RunEnd::FileError;
}

bool closeIndex(RunContext& run, IndexEnd end, IndexCloseFailure* failure) {
  IndexCloseFailure failed;
  bool closed = true;
  if (run.state.indexOpen && run.workArea.has_value()) {
    failed.file = run.indexTemp;
    // Flushed before it takes the name, so that after a crash of the machine the name never leads
    // to a file whose data did not reach the disk.
    closed = end == IndexEnd::Flushed || run.indexEngine.btreeFlush(*run.workArea) == btree::BtreeStatus::Ok;
    if (!closed) {
      failed.error = run.indexEngine.lastError(*run.workArea);  // before the close forgets the handle
    }
    if (run.indexEngine.btreeClose(*run.workArea) != 0) {
      // The file layer keeps a failed close's errno (a trim of the space reserved past the end,
      // say) with the handle, which the work area still holds.
      if (closed) {
        failed.error = run.indexEngine.lastError(*run.workArea);
      }
      closed = false;
    }
  }
  run.state.indexOpen = false;
  if (run.indexTemp.empty()) {
    return false;
  }
  if (!run.mergeNamed) {
    end = IndexEnd::Remove;  // an index beside another N-VORK.DAT than the one it indexes
  }
  platform::FileSystem& files = run.platform.files;
  const bool keep = end == IndexEnd::Keep || end == IndexEnd::Flushed;
  bool sound = closed && keep;
  if (end == IndexEnd::Mend) {
    // Whatever the close managed (the cached nodes going out may fail as the write before did):
    // the repair judges the file as it is and keeps it only once it is on stable storage, so a
    // file whose flush failed goes.
    const btree::IndexRepair repair =
        btree::repairIndexFile(files, run.indexTemp, kIndexKeyLength, kIndexOrder);
    sound = repair == btree::IndexRepair::Sound || repair == btree::IndexRepair::Repaired;
  }
  const bool placed = sound && files.replace(run.indexTemp, kIndexFile);
  if (sound && !placed) {
    failed.file = run.indexTemp;
    failed.error = files.lastError(platform::kNoFile);  // the rename's, before the removal
  }
  if (!placed) {
    // Nothing more can be done about a file that will not go; it holds no name of the run's.
    (void)files.remove(run.indexTemp);
  } else if (!files.flushDirectory(kIndexFile)) {
    // Before the end's line says what is left: a power cut may still take the name back.
    failed = {std::string(kIndexFile), files.lastError(platform::kNoFile)};
  } else {
    failed = {};
  }
  if (failure != nullptr && (placed ? !failed.file.empty() : keep)) {
    *failure = std::move(failed);
  }
  run.indexTemp.clear();
  run.note.indexNamed = placed;
  return placed;
}

RunEnd quitRun(RunContext& run, RunEnd end) {
  flushPanel(run);
  if (!endMerge(run, MergeEnd::Name)) {
    return endWithFileError(run);
  }
  IndexCloseFailure failure;
  const bool named = closeIndex(run, IndexEnd::Keep, &failure);
  if (!failure.file.empty()) {
    return endWithIndexCloseFailure(run, failure);
  }
  if (named) {
    const DriverState& s = run.state;
    // The refresh at record n comes before its read: the records before it are in the index.
    run.note.recordsIndexed = s.recordNumber > 0 ? s.recordNumber - 1 : 0;
    prepareSignalEnd(s.panel.finishTime.empty() ? FilesAtSignal::IndexPart : FilesAtSignal::Complete,
                     run.note);
  }
  run.platform.screen.setCursor(20, 1);
  return end;
}

}  // namespace rozudida::driver
