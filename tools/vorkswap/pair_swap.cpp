#include "vorkswap/pair_swap.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "btree/index_check.h"
#include "dbfiles/swap_record.h"
#include "platform/dos_names.h"
#include "platform/error_text.h"
#include "platform/read_only_file_system.h"

namespace rozudida::vorkswap {
namespace {

using dbfiles::kSwapRecordName;
using dbfiles::kSwapRecordTemporaryName;
using dbfiles::SwapFile;
using dbfiles::swapFileName;
using dbfiles::SwapRecord;
using platform::FileIdentity;
using platform::FileSystem;
using platform::withReason;

constexpr std::string_view kRecordMismatchAdvice =
    "removed, added or replaced since the swap began; put it back, or finish the swap by hand as vorkswap(1) "
    "says";

// The reasons of failed calls that more than one step gives, after the name the call failed on.
constexpr std::string_view kNotRemoved = "cannot be removed";
constexpr std::string_view kNotRenamedTo = "cannot be renamed to ";
constexpr std::string_view kDirectoryNotFlushed = "its directory cannot be flushed";

// What the line of a failure that left the directory as it was says of it.
constexpr std::string_view kNothingChangedNote = "nothing changed";

// The line of such a failure: "WHAT (nothing changed)", or with what to do after a semicolon.
std::string nothingChanged(std::string_view what, std::string_view advice = {}) {
  std::string line = std::string(what) + " (" + std::string(kNothingChangedNote);
  if (!advice.empty()) {
    line.append("; ").append(advice);
  }
  return line + ")";
}

// The errno that a refused remove() stands for: its DOS code 5 is a refusal, 2 and 3 a name that
// is not there.
int removalError(int dosCode) { return dosCode == 5 ? EACCES : ENOENT; }

// The names of the directory as the swap sees them: the file system's own or, in a dry run, the
// file system's with the changes the run would have made laid over them, so that a dry run goes
// through the same steps and tells the same lines.
class SwapActions {
 public:
  SwapActions(FileSystem& files, bool dryRun) : files_(files), dryRun_(dryRun) {}

  // 0 and the identity of what `name` holds now; ENOENT when nothing, or another errno.
  int identity(std::string_view name, FileIdentity& identity) {
    for (auto it = laid_.rbegin(); it != laid_.rend(); ++it) {
      if (platform::equalsIgnoringCase(it->first, name)) {
        if (!it->second) {
          return ENOENT;
        }
        identity = *it->second;
        return 0;
      }
    }
    return files_.nameIdentity(name, identity);
  }

  // Each true, or false with error() set.
  bool link(std::string_view from, std::string_view to) {
    if (dryRun_) {
      return lay(to, from);
    }
    return done(files_.link(from, to), files_.lastError(platform::kNoFile));
  }
  bool remove(std::string_view name) {
    if (dryRun_) {
      laid_.emplace_back(std::string(name), std::nullopt);
      return true;
    }
    const int code = files_.remove(name);
    return done(code == 0, removalError(code));
  }
  bool replace(std::string_view from, std::string_view to) {
    if (dryRun_) {
      return lay(to, from) && remove(from);
    }
    return done(files_.replace(from, to), files_.lastError(platform::kNoFile));
  }
  // Puts the directory's entries on stable storage.
  bool flushDirectory() {
    return dryRun_ || done(files_.flushDirectory(swapFileName(SwapFile::CurrentData)),
                           files_.lastError(platform::kNoFile));
  }

  int error() const { return error_; }

 private:
  bool done(bool succeeded, int error) {
    error_ = succeeded ? 0 : error;
    return succeeded;
  }
  // `to` holds, from now on, what `from` holds now.
  bool lay(std::string_view to, std::string_view from) {
    FileIdentity held;
    if (const int error = identity(from, held); error != 0) {
      return done(false, error);
    }
    laid_.emplace_back(std::string(to), held);
    return true;
  }

  FileSystem& files_;
  bool dryRun_;
  std::vector<std::pair<std::string, std::optional<FileIdentity>>> laid_;  // the dry run's changes, in order
  int error_ = 0;
};

// What a name holds, as against the file the record names.
enum class Holding { Recorded, Absent, Other };

// Why a step of a recorded swap failed, and what to do about it.
struct StepFailure {
  std::string what;    // "FILE: REASON"
  std::string advice;  // what to do; empty: mend the cause and run vorkswap again
};

// The steps of a recorded swap, from the record; each step first looks at what the names hold, so
// that it does only what is left.
class RecordedSwap {
 public:
  RecordedSwap(SwapActions& actions, const SwapRecord& record, SwapResult& result)
      : actions_(actions), record_(record), result_(result) {}

  // A file system renumbered after a restart (a power cut, a disk moved) gives its files another
  // device number. All the swap's files lie in one directory, so on one file system: when the
  // record holds one device for all and the record itself now lies on another, that one is the
  // same file system, and the inodes still tell the files apart.
  void followRenumbering() {
    FileIdentity recordNow;
    const uint64_t then = record_.identity(SwapFile::CurrentData).device;
    const bool oneDevice =
        std::all_of(record_.files.begin(), record_.files.end(),
                    [&](const FileIdentity& id) { return id.device == then || id == FileIdentity{}; });
    device_ = oneDevice && actions_.identity(kSwapRecordName, recordNow) == 0 ? recordNow.device : then;
  }

  // Steps 2 to 6. On failure result_ tells why: kNothingChanged when the links of step 2 and the
  // record could be undone, else kUnfinished.
  void finish() {
    if (const std::string name = outOfPlace(); !name.empty()) {
      mismatch(name);
      report(exit_status::kUnfinished);
      return;
    }
    if (!keepBackups()) {
      if (!undoBackups()) {
        report(exit_status::kUnfinished);
      }
      return;
    }
    if (!(removeCurrentIndex() && putInPlace(SwapFile::NewData, SwapFile::CurrentData) &&
          putInPlace(SwapFile::NewIndex, SwapFile::CurrentIndex) && removeRecord())) {
      report(exit_status::kUnfinished);
    }
  }

 private:
  std::string backupOf(SwapFile file) const {
    return dbfiles::backupName(swapFileName(file), record_.backupNumber);
  }

  Holding holding(std::string_view name, SwapFile file) {
    FileIdentity now;
    const int error = actions_.identity(name, now);
    if (error == ENOENT) {
      return Holding::Absent;
    }
    const FileIdentity& recorded = record_.identity(file);
    return error == 0 && now.inode == recorded.inode && now.device == device_ ? Holding::Recorded
                                                                              : Holding::Other;
  }

  // The first name that holds what no point of the swap leaves there (a file removed or replaced
  // by hand since); empty when every name is as some point of it leaves it. Nothing is done to a
  // directory that is not.
  std::string outOfPlace() {
    const std::string_view data = swapFileName(SwapFile::CurrentData);
    const std::string_view newData = swapFileName(SwapFile::NewData);
    const std::string_view index = swapFileName(SwapFile::CurrentIndex);
    const std::string_view newIndex = swapFileName(SwapFile::NewIndex);
    const bool dataSwapped = holding(data, SwapFile::NewData) == Holding::Recorded;
    const bool indexSwapped = holding(index, SwapFile::NewIndex) == Holding::Recorded;
    const Holding currentIndex = holding(index, SwapFile::CurrentIndex);
    const bool indexStays = record_.currentIndex && currentIndex == Holding::Recorded;
    if (!dataSwapped && holding(data, SwapFile::CurrentData) != Holding::Recorded) {
      return std::string(data);
    }
    if (holding(newData, SwapFile::NewData) != (dataSwapped ? Holding::Absent : Holding::Recorded)) {
      return std::string(newData);
    }
    // VORK.NDX: the current index until step 3, none until step 5, then the new one.
    if ((!indexSwapped && !indexStays && currentIndex != Holding::Absent) || (indexSwapped && !dataSwapped) ||
        (indexStays && dataSwapped)) {
      return std::string(index);
    }
    if (holding(newIndex, SwapFile::NewIndex) != (indexSwapped ? Holding::Absent : Holding::Recorded)) {
      return std::string(newIndex);
    }
    // A backup is needed once its file has left its name; one taken by another file is step 2's
    // to tell.
    for (const SwapFile file : {SwapFile::CurrentData, SwapFile::CurrentIndex}) {
      const bool left = file == SwapFile::CurrentData ? dataSwapped : record_.currentIndex && !indexStays;
      if (left && holding(backupOf(file), file) == Holding::Absent) {
        return backupOf(file);
      }
    }
    return {};
  }

  bool fail(std::string what, std::string advice = {}) {
    failure_ = StepFailure{std::move(what), std::move(advice)};
    return false;
  }
  bool failedCall(std::string_view name, std::string_view what) {
    return fail(withReason(std::string(name) + ": " + std::string(what), actions_.error()));
  }
  bool mismatch(std::string_view name) {
    return fail(
        std::string(name) + ": not as the swap that " + std::string(kSwapRecordName) + " records leaves it",
        std::string(kRecordMismatchAdvice));
  }
  bool flushed() {
    return actions_.flushDirectory() || failedCall(swapFileName(SwapFile::CurrentData), kDirectoryNotFlushed);
  }

  void report(int status) {
    result_.status = status;
    if (status == exit_status::kNothingChanged) {
      result_.lines.clear();
      result_.failure = nothingChanged(failure_.what, failure_.advice);
    } else {
      result_.failure =
          failure_.what + " (" +
          (failure_.advice.empty() ? "the swap stays recorded in " + std::string(kSwapRecordName) +
                                         "; run vorkswap again once the cause is mended"
                                   : failure_.advice) +
          ")";
    }
  }

  // Step 2: VORK.DAT (and VORK.NDX) under their backup names too.
  bool keepBackups() {
    for (const SwapFile file : {SwapFile::CurrentData, SwapFile::CurrentIndex}) {
      if (file == SwapFile::CurrentIndex && !record_.currentIndex) {
        continue;
      }
      const std::string_view name = swapFileName(file);
      const std::string backup = backupOf(file);
      const Holding kept = holding(backup, file);
      if (kept == Holding::Other) {
        return fail(backup + ": taken by another file", "remove or rename it, and run vorkswap again");
      }
      if (kept == Holding::Absent) {
        if (holding(name, file) != Holding::Recorded) {
          return mismatch(name);
        }
        if (!actions_.link(name, backup)) {
          return failedCall(backup, "cannot be linked to " + std::string(name));
        }
      }
      result_.lines.push_back(std::string(name) + " kept as " + backup);
    }
    return flushed();
  }

  // After a failure in step 2, while every name still holds what it held when the swap began: the
  // backups this swap made and the record go again, so that the directory is as it was. False
  // when that cannot be done; the record then stays for a later run.
  bool undoBackups() {
    const bool asBegun =
        holding(swapFileName(SwapFile::CurrentData), SwapFile::CurrentData) == Holding::Recorded &&
        holding(swapFileName(SwapFile::CurrentIndex), SwapFile::CurrentIndex) ==
            (record_.currentIndex ? Holding::Recorded : Holding::Absent) &&
        holding(swapFileName(SwapFile::NewData), SwapFile::NewData) == Holding::Recorded &&
        holding(swapFileName(SwapFile::NewIndex), SwapFile::NewIndex) == Holding::Recorded;
    if (!asBegun) {
      return false;
    }
    for (const SwapFile file : {SwapFile::CurrentData, SwapFile::CurrentIndex}) {
      const std::string backup = backupOf(file);
      if ((file == SwapFile::CurrentData || record_.currentIndex) &&
          holding(backup, file) == Holding::Recorded && !actions_.remove(backup)) {
        return false;
      }
    }
    if (!(actions_.flushDirectory() && actions_.remove(kSwapRecordName) && actions_.flushDirectory())) {
      return false;
    }
    report(exit_status::kNothingChanged);
    return true;
  }

  // Step 3: without VORK.NDX, no index stands beside data it does not index.
  bool removeCurrentIndex() {
    const std::string_view name = swapFileName(SwapFile::CurrentIndex);
    if (record_.currentIndex && holding(name, SwapFile::CurrentIndex) == Holding::Recorded) {
      if (!actions_.remove(name)) {
        return failedCall(name, kNotRemoved);
      }
    } else if (holding(name, SwapFile::NewIndex) == Holding::Other) {
      return mismatch(name);
    }
    return flushed();
  }

  // Steps 4 and 5: the new file takes the current file's name.
  bool putInPlace(SwapFile file, SwapFile place) {
    const std::string_view from = swapFileName(file);
    const std::string_view to = swapFileName(place);
    if (holding(to, file) != Holding::Recorded) {
      // VORK.DAT still holds the current data; VORK.NDX is gone since step 3.
      const Holding ready = place == SwapFile::CurrentData ? Holding::Recorded : Holding::Absent;
      if (holding(to, place) != ready) {
        return mismatch(to);
      }
      if (holding(from, file) != Holding::Recorded) {
        return mismatch(from);
      }
      if (!actions_.replace(from, to)) {
        return failedCall(from, std::string(kNotRenamedTo) + std::string(to));
      }
    }
    result_.lines.push_back(std::string(from) + " renamed to " + std::string(to));
    return flushed();
  }

  // Step 6: the swap is over.
  bool removeRecord() {
    return (actions_.remove(kSwapRecordName) || failedCall(kSwapRecordName, kNotRemoved)) && flushed();
  }

  SwapActions& actions_;
  const SwapRecord& record_;
  SwapResult& result_;
  uint64_t device_ = 0;  // the device the recorded files lie on now
  StepFailure failure_;  // why the last step failed
};

// Reads the record; an empty result, or the failure line.
std::string readRecord(FileSystem& files, SwapRecord& record) {
  const std::string name(kSwapRecordName);
  auto unreadable = [&name](int error) {
    return withReason(name + ": cannot be read", error) +
           " (a swap is unfinished, and vorkswap needs the record to finish it)";
  };
  const platform::FileHandle handle =
      files.open(name, platform::open_mode::kRead | platform::open_mode::kShareDenyNone);
  if (handle == platform::kNoFile) {
    return unreadable(files.lastError(platform::kNoFile));
  }
  // One byte more than a record holds, so that a longer file is told from a record.
  std::array<std::byte, dbfiles::kSwapRecordSize + 1> bytes{};
  const int64_t length = files.length(handle);
  const int64_t expected = std::min<int64_t>(length, static_cast<int64_t>(bytes.size()));
  const int32_t got = length >= 0 && files.seek(handle, 0) ? files.read(handle, bytes) : -1;
  const int error = files.lastError(handle);
  files.close(handle);
  if (got < 0 || got != expected) {
    return unreadable(error);
  }
  const std::string refusal =
      dbfiles::decodeSwapRecord(std::span(bytes).first(static_cast<size_t>(got)), record);
  if (!refusal.empty()) {
    return name + ": " + refusal +
           " (no record of vorkswap's: look at the files, and remove it by hand once they are as they should "
           "be)";
  }
  return {};
}

// A file of the new pair, opened for the checks and flushed before the record names it.
class NewFile {
 public:
  NewFile(FileSystem& files, SwapFile file) : files_(files), name_(swapFileName(file)) {}
  ~NewFile() {
    if (handle_ != platform::kNoFile) {
      files_.close(handle_);
    }
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Opens the file and takes its identity; an empty result, or the failure line.
  std::string open() {
    const std::string name(name_);
    handle_ = files_.open(name_, platform::open_mode::kRead | platform::open_mode::kShareDenyNone);
    if (handle_ == platform::kNoFile) {
      return withReason(name + ": cannot be opened", files_.lastError(platform::kNoFile)) +
             " (run rozudida first: it writes N-VORK.DAT and N-VORK.NDX)";
    }
    FileIdentity named;
    // A name that leads elsewhere (a symbolic link) would put another file's name in place, or none.
    if (!files_.fileIdentity(handle_, identity_) || files_.nameIdentity(name_, named) != 0 ||
        named != identity_) {
      return nothingChanged(name + ": a link to another file, not a file that rozudida wrote");
    }
    return {};
  }

  // Puts its bytes on stable storage, so that the name it takes leads to them after a power cut,
  // and closes it.
  std::string flushAndClose() {
    const bool flushed = files_.flush(handle_);
    const int error = files_.lastError(handle_);
    files_.close(handle_);
    handle_ = platform::kNoFile;
    if (!flushed) {
      return nothingChanged(withReason(std::string(name_) + ": cannot be flushed", error));
    }
    return {};
  }

  const FileIdentity& identity() const { return identity_; }

 private:
  FileSystem& files_;
  std::string_view name_;
  platform::FileHandle handle_ = platform::kNoFile;
  FileIdentity identity_;
};

// A current file: its identity, and whether it may be replaced. Empty, or the failure line.
std::string currentFile(FileSystem& files, SwapFile file, bool& present, FileIdentity& identity) {
  const std::string name(swapFileName(file));
  const int error = files.nameIdentity(name, identity);
  present = error == 0;
  if (error == ENOENT && file == SwapFile::CurrentIndex) {
    identity = FileIdentity{};
    return {};
  }
  if (error != 0) {
    return withReason(name + ": cannot be found", error) +
           " (vorkswap replaces the current database and keeps it as a backup; run it in the directory of "
           "VORK.DAT)";
  }
  const std::vector<platform::DirEntry> entries = files.find(name, platform::attribute::kNormal);
  if (const int searchError = files.lastFindError(); entries.empty() && searchError != 0) {
    return nothingChanged(withReason(name + ": cannot be looked at", searchError));
  }
  if (!entries.empty() && (entries.front().attributes & platform::attribute::kReadOnly) != 0) {
    return name + ": read-only; vorkswap does not replace a write-protected database (make it writable, " +
           "chmod u+w " + name + ", and run vorkswap again)";
  }
  return {};
}

// The backup number: one more than the highest of VORK.DAT.~N~ and VORK.NDX.~N~ that any entry
// of the directory carries (a directory or a link of that name takes its number too). Backup
// numbers have nine digits at most, so the next one still fits 32 bits. Empty, or the failure line
// of a search that failed: it cannot tell which numbers are taken.
std::string nextBackupNumber(FileSystem& files, uint32_t& next) {
  constexpr std::string_view kPattern = "VORK.*";
  uint32_t highest = 0;
  for (const platform::DirEntry& entry : files.find(kPattern, platform::attribute::kDirectory)) {
    for (const SwapFile file : {SwapFile::CurrentData, SwapFile::CurrentIndex}) {
      highest = std::max(highest, dbfiles::backupNumberOf(entry.name, swapFileName(file)));
    }
  }
  if (const int searchError = files.lastFindError(); searchError != 0) {
    return withReason(std::string(kPattern) + ": the backups cannot be listed", searchError) +
           " (vorkswap numbers a backup after the highest there; " + std::string(kNothingChangedNote) + ")";
  }
  next = highest + 1;
  return {};
}

// Step 1: the record, written whole under a name of its own, flushed, renamed into place and the
// directory flushed. Empty, or the failure line; on failure no record is left.
std::string writeRecord(FileSystem& files, const SwapRecord& record) {
  const std::string temporary(kSwapRecordTemporaryName);
  const std::string name(kSwapRecordName);
  const platform::FileHandle handle = files.create(temporary);
  if (handle == platform::kNoFile) {
    return nothingChanged(withReason(temporary + ": cannot be created", files.lastError(platform::kNoFile)));
  }
  const std::array<std::byte, dbfiles::kSwapRecordSize> bytes = dbfiles::encodeSwapRecord(record);
  const bool written =
      files.write(handle, bytes) == static_cast<int32_t>(bytes.size()) && files.flush(handle);
  const int error = files.lastError(handle);
  const bool closed = files.close(handle);
  if (!written || !closed) {
    files.remove(temporary);
    return nothingChanged(withReason(temporary + ": cannot be written", error));
  }
  if (!files.replace(temporary, name)) {
    const int renameError = files.lastError(platform::kNoFile);
    files.remove(temporary);
    return nothingChanged(withReason(temporary + ": " + std::string(kNotRenamedTo) + name, renameError));
  }
  if (!files.flushDirectory(name)) {
    const int flushError = files.lastError(platform::kNoFile);
    files.remove(name);
    return nothingChanged(withReason(name + ": " + std::string(kDirectoryNotFlushed), flushError));
  }
  return {};
}

// The checks, the record and the swap of a directory with no unfinished swap.
SwapResult swapNewPair(FileSystem& files, bool dryRun) {
  SwapResult result;
  auto refuse = [&](std::string failure) {
    result.status = exit_status::kNothingChanged;
    result.failure = std::move(failure);
    return result;
  };
  NewFile newData(files, SwapFile::NewData);
  NewFile newIndex(files, SwapFile::NewIndex);
  for (NewFile* file : {&newData, &newIndex}) {
    if (std::string failure = file->open(); !failure.empty()) {
      return refuse(std::move(failure));
    }
  }
  SwapRecord record;
  bool present = false;
  for (const SwapFile file : {SwapFile::CurrentData, SwapFile::CurrentIndex}) {
    if (std::string failure = currentFile(files, file, present, record.files[static_cast<size_t>(file)]);
        !failure.empty()) {
      return refuse(std::move(failure));
    }
  }
  record.currentIndex = present;
  record.files[static_cast<size_t>(SwapFile::NewData)] = newData.identity();
  record.files[static_cast<size_t>(SwapFile::NewIndex)] = newIndex.identity();
  for (size_t i = 0; i < record.files.size(); ++i) {
    for (size_t j = i + 1; j < record.files.size(); ++j) {
      if (record.files[i] == record.files[j] && record.files[i] != FileIdentity{}) {
        return refuse(std::string(dbfiles::kSwapFileNames[j]) + ": the same file as " +
                      std::string(dbfiles::kSwapFileNames[i]) + " (two names of one file cannot be swapped)");
      }
    }
  }

  platform::ReadOnlyFileSystem readOnly(files);
  const btree::IndexCheck check = btree::checkIndex(readOnly, std::string(swapFileName(SwapFile::NewIndex)),
                                                    std::string(swapFileName(SwapFile::NewData)));
  if (!check.passed()) {
    return refuse("N-VORK.NDX: not the complete index of N-VORK.DAT: " + check.firstReason() +
                  " (run rozudida again; vorkndx check N-VORK.NDX N-VORK.DAT tells more)");
  }

  if (std::string failure = nextBackupNumber(files, record.backupNumber); !failure.empty()) {
    return refuse(std::move(failure));
  }

  if (!dryRun) {
    for (NewFile* file : {&newData, &newIndex}) {
      if (std::string failure = file->flushAndClose(); !failure.empty()) {
        return refuse(std::move(failure));
      }
    }
    // A record under construction that a stopped run left is no record: it goes.
    FileIdentity stale;
    if (files.nameIdentity(kSwapRecordTemporaryName, stale) == 0 &&
        files.remove(kSwapRecordTemporaryName) != 0) {
      return refuse(std::string(kSwapRecordTemporaryName) + ": left by a stopped vorkswap and " +
                    std::string(kNotRemoved) + " (remove it, and run vorkswap again)");
    }
    if (std::string failure = writeRecord(files, record); !failure.empty()) {
      return refuse(std::move(failure));
    }
  }
  SwapActions actions(files, dryRun);
  RecordedSwap swap(actions, record, result);
  swap.followRenumbering();
  swap.finish();
  return result;
}

}  // namespace

SwapResult swapPair(FileSystem& files, bool dryRun) {
  SwapResult result;
  if (!files.lockDirectory()) {
    result.status = exit_status::kRunInProgress;
    result.failure = std::string(dbfiles::kRunInProgressMessage);
    return result;
  }
  FileIdentity recordIdentity;
  const int recordError = files.nameIdentity(kSwapRecordName, recordIdentity);
  if (recordError == ENOENT) {
    return swapNewPair(files, dryRun);
  }
  SwapRecord record;
  std::string failure = recordError == 0
                            ? readRecord(files, record)
                            : withReason(std::string(kSwapRecordName) + ": cannot be looked up", recordError);
  if (!failure.empty()) {
    result.status = exit_status::kUnfinished;
    result.failure = std::move(failure);
    return result;
  }
  result.lines.push_back(std::string(kSwapRecordName) + ": finishing the interrupted swap");
  SwapActions actions(files, dryRun);
  RecordedSwap swap(actions, record, result);
  swap.followRenumbering();
  swap.finish();
  return result;
}

}  // namespace rozudida::vorkswap
