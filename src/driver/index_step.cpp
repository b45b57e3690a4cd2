#include "driver/index_step.h"

#include <cerrno>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "dbfiles/index_layout.h"
#include "dbfiles/record_blocks.h"
#include "driver/end_diagnostic.h"
#include "driver/index_failures.h"
#include "driver/number_text.h"
#include "driver/quit_run.h"
#include "driver/sort_step.h"
#include "driver/status_panel.h"
#include "platform/error_text.h"
#include "platform/memory_shortage.h"

namespace rozudida::driver {
namespace {

using btree::BtreeStatus;

// With sharing enforced, others may read and write N-VORK.DAT while the pass reads it; otherwise
// the platform's default for a random-access file: read and write access, compatibility sharing.
constexpr uint8_t kSharedDataMode = platform::open_mode::kReadWrite | platform::open_mode::kShareDenyNone;
constexpr uint8_t kDefaultDataMode =
    platform::open_mode::kReadWrite | platform::open_mode::kShareCompatibility;

// N-VORK.DAT is read this many bytes at a time, in whole records: ~6,900 records a read.
constexpr size_t kRecordBlockBytes = size_t{256} << 10;

}  // namespace

uint64_t indexBytesAtMost(uint64_t keys) {
  return dbfiles::kIndexHeaderSize +
         (keys / kIndexOrder + 1) * dbfiles::indexNodeSize(kIndexKeyLength, kIndexOrder);
}

std::string indexTempName(int attempt) {
  return std::string("N-VORK.$I").append(1, static_cast<char>('0' + attempt % 10));
}

namespace {

// An index failure: close the index (which takes its name as `end` says), one line at the
// console cursor (which stays below it), close the data files, take the finish time (not shown)
// and end. `code` is the engine's status, or one of the step's own (index_failures.h); a failed
// flush of the directory once the index has its name is the failure told instead.
RunEnd endWithIndexFailure(RunContext& run, std::string_view line, IndexEnd end, int16_t code,
                           std::string_view file = kIndexFile) {
  run.note.file = file;
  run.note.code = code;
  // Before the close, which forgets the handle's error; after it the error would be another's.
  if (code != kIndexNotDeletedCode && run.state.indexOpen && run.workArea.has_value()) {
    run.note.error = run.indexEngine.lastError(*run.workArea);
  }
  flushPanel(run);
  // The merge before the index: the index keeps its name only beside the merge it indexes.
  if (!endMerge(run, MergeEnd::Name)) {
    return endWithFileError(run);
  }
  std::string shown(line);
  if (IndexCloseFailure failure; closeIndex(run, end, &failure) && !failure.file.empty()) {
    // Its name may not survive a power cut: that is what the line tells, as for the close.
    run.note.file = failure.file;
    run.note.error = failure.error;
    run.note.code = static_cast<int16_t>(BtreeStatus::IoError);
    shown = indexFailureLine(BtreeStatus::IoError);
  }
  if (run.note.indexNamed) {
    prepareSignalEnd(FilesAtSignal::IndexFailed, run.note);
  }
  run.platform.screen.printLine(shown);
  run.state.panel.finishTime = run.platform.clock.timeOfDay();
  return RunEnd::IndexFailed;
}

// An engine status other than Ok. The index so far takes its name when the failure changed nothing
// in it (a descent too deep, a key already there). After a failed read or write it is put right
// first: cut back to its header's length, less a split's node that nothing came to link, so that
// it is a sound index of the keys stored (those of a half-written split lost); when not even its
// header was written, it goes.
// `file` is the file the failure is about for the stderr line: by default the file that failed,
// the index under its temporary name, or N-VORK.NDX, which the index takes, when no call failed.
RunEnd reportIndexFailure(RunContext& run, BtreeStatus status, std::string_view file = {}) {
  const bool unchanged = status == BtreeStatus::HeightFactorTooSmall || status == BtreeStatus::KeyExists;
  if (file.empty()) {
    file = unchanged || run.indexTemp.empty() ? kIndexFile : std::string_view(run.indexTemp);
  }
  return endWithIndexFailure(run, indexFailureLine(status), unchanged ? IndexEnd::Keep : IndexEnd::Mend,
                             static_cast<int16_t>(status), file);
}

// Memory ran out in the step: the index so far is sound (no engine call was cut short) and takes
// its name.
RunEnd endWithNoMemory(RunContext& run) {
  run.note.error = ENOMEM;
  return endWithIndexFailure(run, kIndexNoMemory.line, IndexEnd::Keep, kIndexNoMemoryCode);
}

// Creates the new index under the first temporary name not taken. The status of the engine's
// create; after Ok or WriteError the file is open and run.indexTemp names it. `tried` is the last
// name tried.
BtreeStatus createIndex(RunContext& run, std::string& tried) {
  run.indexEngine.setNewFileRights(run.outputRights);
  BtreeStatus status = BtreeStatus::CannotOpenOrCreate;
  for (int attempt = 0; attempt < kIndexTempNames; ++attempt) {
    const std::string name = indexTempName(attempt);
    tried = name;
    status =
        run.indexEngine.btreeCreate(name, kIndexKeyLength, kIndexOrder, kIndexHeightFactor, *run.workArea);
    if (status == BtreeStatus::Ok || status == BtreeStatus::WriteError) {
      run.indexTemp = name;
      return status;
    }
    namespace attribute = platform::attribute;
    if (status != BtreeStatus::CannotOpenOrCreate ||
        run.platform.files
            .find(name,
                  attribute::kDirectory | attribute::kReadOnly | attribute::kHidden | attribute::kSystem)
            .empty()) {
      break;  // refused for another reason than a taken name
    }
  }
  return status;
}

// True when nothing holds the index's name. Something that does (a file the host would not
// delete, a directory, a mount point too) is not ours to open, fill or replace; a search that
// failed cannot tell that nothing does, and its errno goes to `error`.
bool indexNameFree(platform::FileSystem& files, int& error) {
  namespace attribute = platform::attribute;
  const bool found = !files
                          .find(kIndexFile, attribute::kDirectory | attribute::kReadOnly |
                                                attribute::kHidden | attribute::kSystem)
                          .empty();
  error = files.lastFindError();
  return !found && error == 0;
}

// A plain file operation on the merge failed (the sort left it, so this is a fault of the file
// layer or of another program): the fatal file-error report, `what` with the reason for `error`
// (an errno, 0 when not known). The merge may not be whole, so it goes, and the index with it.
RunEnd reportFileError(RunContext& run, const std::string& what, int error) {
  run.note.file = run.mergeTemp;
  run.note.what = what;
  run.note.error = error;
  return endWithFileError(run);
}

// A file this run wrote whose name no longer stands for it (its directory removed, the file renamed
// away or replaced by another program): the merge is not there to finish. The fatal file-error
// report; the index is removed unless it has taken its name already (then it is left, whatever it
// is now).
RunEnd reportFileNotAsWritten(RunContext& run, const std::string& name, int error) {
  run.note.file = name;
  run.note.error = error;
  run.note.notAsWritten = true;
  return endWithFileError(run);
}

// The earlier N-VORK.NDX goes, and its going reaches stable storage, before the merge may take the
// name N-VORK.DAT: so at no moment, a power cut included, does a new N-VORK.DAT stand beside it.
// Usually nothing matches. False when something stays under the name (a file the host would not
// delete, a directory: opening it would add this run's keys to another index), the search for the
// name fails, or the directory cannot be flushed; note.error then holds the reason when one is
// known.
bool deleteEarlierIndex(RunContext& run) {
  platform::FileSystem& files = run.platform.files;
  prepareSignalEnd(FilesAtSignal::IndexDeleting, run.note);
  const bool deleted = run.fileTools.deleteFiles(true, kIndexFile) == 0;
  if (int error = 0; !indexNameFree(files, error)) {
    // What the search found went, as far as it could tell.
    run.indexDeleted = deleted && error != 0;
    run.note.error = error;
    return false;
  }
  run.indexDeleted = true;
  // The directory of both, flushed through the name of a file that is there (a directory that
  // cannot be read is flushed through one of its files).
  if (!files.flushDirectory(run.mergeTemp)) {
    run.note.error = files.lastError(platform::kNoFile);
    return false;
  }
  run.indexNameFree = true;
  // From here on a second request to end, or a fault, names the merge (flushed) rather than
  // removing it, as every other end does. A hint: without it the merge goes, which keeps the
  // pair rule too.
  (void)files.placeOnSignal(run.mergeTemp, kMergedDataFile);
  prepareSignalEnd(FilesAtSignal::MergeNamed, run.note);
  return true;
}

// The earlier N-VORK.NDX stays: the merge goes and N-VORK.DAT stays what it was.
RunEnd endWithIndexNotDeleted(RunContext& run) {
  return endWithIndexFailure(run, kIndexNotDeleted.line, IndexEnd::Remove, kIndexNotDeletedCode);
}

// Checks that N-VORK.DAT and the index, under `indexName`, still name the files this run wrote;
// the end when one does not. A file system that cannot tell passes.
std::optional<RunEnd> checkFilesAsWritten(RunContext& run, const std::string& indexName) {
  const std::pair<std::string, const std::optional<platform::FileIdentity>*> written[] = {
      {std::string(kMergedDataFile), &run.mergedFile}, {indexName, &run.indexFile}};
  for (const auto& [name, identity] : written) {
    if (!identity->has_value()) {
      continue;
    }
    platform::FileIdentity now;
    const int error = run.platform.files.nameIdentity(name, now);
    if (error == ENOSYS) {
      continue;
    }
    if (error != 0 || now != **identity) {
      return reportFileNotAsWritten(run, name, error);
    }
  }
  return std::nullopt;
}

// Opens the merge for the pass and creates the new index under a temporary name, once the
// earlier N-VORK.NDX is gone; the end when the step ends here.
std::optional<RunEnd> openPass(RunContext& run) {
  DriverState& s = run.state;
  platform::FileSystem& files = run.platform.files;

  // The merge is read through this one handle to the pass's end, whatever name it has meanwhile.
  run.dataFile = files.open(run.mergeTemp, s.panel.shareMode ? kSharedDataMode : kDefaultDataMode);
  if (run.dataFile == platform::kNoFile) {
    return reportFileError(run, "open " + run.mergeTemp, files.lastError(platform::kNoFile));
  }

  s.panel.stepTitle = kIndexingTitle;
  if (refreshPanel(run)) {
    // Escape typed during the sort: the earlier index goes first, then the merge takes its name,
    // and no index is begun.
    if (!deleteEarlierIndex(run)) {
      return endWithIndexNotDeleted(run);
    }
    return quitRun(run, RunEnd::Aborted);
  }

  run.workWords.assign(btree::btreeWorkAreaWords(kIndexKeyLength, kIndexOrder, kIndexHeightFactor), 0);
  run.workArea.emplace(run.workWords);

  if (!deleteEarlierIndex(run)) {
    return endWithIndexNotDeleted(run);
  }
  // The merge's flush starts once it is sure to be kept, and runs behind the pass, so that naming
  // it at the end waits for little; a run that ends before removes it, and writing it out first
  // only held that end up. A hint only: the flush before the name reports a failure.
  (void)files.startFlush(run.dataFile);

  std::string tried;
  const BtreeStatus opened = createIndex(run, tried);
  // Set whatever the status: after WriteError the new file is open.
  s.indexOpen = true;
  if (opened != BtreeStatus::Ok) {
    return reportIndexFailure(run, opened, tried);
  }
  if (platform::FileIdentity created; files.nameIdentity(run.indexTemp, created) == 0) {
    run.indexFile = created;
  }
  // Nodes are written out many at a time, the file complete once the index is closed, which every
  // end of the step does before the file takes its name. Without the cache's memory they go to
  // the file one at a time, as they always can.
  (void)run.indexEngine.useNodeCache(run.indexCache, *run.workArea);
  return std::nullopt;
}

// Record `n` of the merge could not be read: `ended` when the file ended before it, although the
// length taken after the open holds it (another program cut the file, if only for a moment).
RunEnd reportReadFailure(RunContext& run, int32_t n, bool ended) {
  platform::FileSystem& files = run.platform.files;
  const int error = ended ? platform::kShorterThanOpened : files.lastError(run.dataFile);
  if (error == ENOMEM) {
    return endWithNoMemory(run);
  }
  return reportFileError(
      run, std::string("read record").append(numberText(n)).append(" of ").append(run.mergeTemp), error);
}

// The pass: every record of the merge read in turn, with a refresh before each, and its key
// inserted when it has one; the end when the step ends here.
std::optional<RunEnd> indexRecords(RunContext& run) {
  DriverState& s = run.state;
  platform::FileSystem& files = run.platform.files;
  // Fixed before the pass: records appended meanwhile by another program are not indexed.
  const int32_t count = dbfiles::dataRecordCount(files, run.dataFile);
  if (count < 0) {
    return reportFileError(run, "find the length of " + run.mergeTemp, files.lastError(run.dataFile));
  }
  run.note.recordCount = count;
  {
    // The pass's own copy of the records it is about to index, many reads of a record in one. It
    // lives for the pass only, so that the final panel's memory figures do not count it. Without
    // the memory for it each record is read on its own, as it always can be.
    std::unique_ptr<std::byte[]> block(new (std::nothrow) std::byte[kRecordBlockBytes]);
    dbfiles::RecordBlocks records(files, run.dataFile, count,
                                  std::span<std::byte>(block.get(), block ? kRecordBlockBytes : 0));

    for (int32_t n = 1; n <= count; ++n) {
      s.recordNumber = n;
      // Before the read, so the panel shows the key and name of the record before this one.
      if (refreshRecordPanel(run)) {
        return quitRun(run, RunEnd::Aborted);
      }
      if (!records.read(n, s.currentRecord)) {
        return reportReadFailure(run, n, records.ended());
      }
      if (s.currentRecord.hasKey()) {
        const IndexKey key(s.currentRecord, n);
        int32_t dataValue = n;
        const BtreeStatus inserted = run.indexEngine.btreeInsert(key.view(), *run.workArea, dataValue);
        if (inserted != BtreeStatus::Ok) {
          return reportIndexFailure(run, inserted);
        }
      }
    }
  }
  // The pass's counter after its last step, as the final panel shows it.
  s.recordNumber = count + 1;
  return std::nullopt;
}

// Puts the merge and then the index in place, and shows the final panel.
RunEnd placeIndex(RunContext& run) {
  // "Finish:" means N-VORK.DAT and the index are on stable storage, their directory entries too:
  // a crash of the machine after the final panel loses nothing. The merge takes its name first,
  // flushed, its directory flushed after, so that the index's name never relies on a name that a
  // power cut could take back.
  if (!endMerge(run, MergeEnd::Name)) {
    return endWithFileError(run);
  }
  // Before the index takes its name: an index of a file that has gone must not.
  if (const std::optional<RunEnd> end = checkFilesAsWritten(run, run.indexTemp)) {
    return *end;
  }
  // Flushed while open, so that a failure (the cache's nodes going out, say) is reported with the
  // file's error. A failed write of the nodes is put right as in the pass; an index whose data may
  // not be on stable storage (a failed flush stays failed) never takes the name. Once flushed,
  // the close does not flush it again.
  const BtreeStatus flushed = run.indexEngine.btreeFlush(*run.workArea);
  if (flushed != BtreeStatus::Ok) {
    return reportIndexFailure(run, flushed);
  }
  if (IndexCloseFailure failure; !closeIndex(run, IndexEnd::Flushed, &failure) || !failure.file.empty()) {
    return endWithIndexCloseFailure(run, failure);
  }
  prepareSignalEnd(FilesAtSignal::Complete, run.note);
  if (const std::optional<RunEnd> end = checkFilesAsWritten(run, std::string(kIndexFile))) {
    return *end;
  }

  run.state.panel.finishTime = run.platform.clock.timeOfDay();
  if (refreshPanel(run)) {
    return quitRun(run, RunEnd::Aborted);
  }
  run.platform.screen.setCursor(20, 1);
  return RunEnd::Finished;
}

// The step itself; indexStep() catches a shortage of memory met anywhere in it.
RunEnd indexPass(RunContext& run) {
  if (const std::optional<RunEnd> end = openPass(run)) {
    return *end;
  }
  if (const std::optional<RunEnd> end = indexRecords(run)) {
    return *end;
  }
  return placeIndex(run);
}

}  // namespace

RunEnd endWithIndexCloseFailure(RunContext& run, const IndexCloseFailure& failure) {
  // The index is closed by now: the reason travels in the note, not on a handle.
  run.note.error = failure.error;
  return reportIndexFailure(run, BtreeStatus::IoError, failure.file);
}

RunEnd indexStep(RunContext& run) {
  // The engine allocates nothing, and the file layer reports a shortage in a call on a handle as
  // ENOMEM and throws in a call by name only before it changes anything; so a bad_alloc leaves the
  // index as the last engine call left it, and closing it keeps it sound.
  RunEnd end = RunEnd::IndexFailed;
  if (!platform::ranWithoutShortage([&] { end = indexPass(run); })) {
    return endWithNoMemory(run);
  }
  return end;
}

}  // namespace rozudida::driver
