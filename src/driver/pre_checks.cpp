#include "driver/pre_checks.h"

#include <cerrno>
#include <cstdint>
#include <string>

#include "dbfiles/data_record.h"
#include "driver/index_step.h"
#include "driver/sort_step.h"
#include "sortmerge/sort_settings.h"

namespace rozudida::driver {
namespace {

// What opening an input for reading, as the sort will, tells.
struct InputLook {
  int error = 0;                               // errno when it cannot be opened or measured; 0 when it can
  bool opened = false;                         // it opened, and its length is known
  uint64_t length = 0;                         // its bytes
  std::optional<platform::FileRights> rights;  // its rights, when the file system tells them
};

InputLook lookAt(platform::FileSystem& files, std::string_view name) {
  InputLook look;
  // Never waits: a name that is no regular file (a FIFO, a device) is refused before any open.
  const platform::FileHandle file =
      files.open(name, platform::open_mode::kRead | platform::open_mode::kShareDenyNone);
  if (file == platform::kNoFile) {
    look.error = files.lastError(platform::kNoFile);
    return look;
  }
  const int64_t length = files.length(file);
  if (length < 0) {
    look.error = files.lastError(file);
  } else {
    look.opened = true;
    look.length = static_cast<uint64_t>(length);
    if (platform::FileRights rights; files.fileRights(file, rights) == 0) {
      look.rights = rights;
    }
  }
  files.close(file);  // only read from: its close loses nothing
  return look;
}

// The rights of N-VORK.DAT and N-VORK.NDX, which replace VORK.DAT and VORK.NDX once the operator
// puts them in place: VORK.DAT's group, and the read and write bits it gives its group and
// others. The owner may always read and write them: the run itself, and the next one, reopen and
// replace them, whatever VORK.DAT allows (a database kept read-only, say). The owner's alone when
// VORK.DAT's rights are not known, so that the new files never give more than it does.
platform::NewFileRights newFileRightsFrom(const std::optional<platform::FileRights>& current) {
  if (!current) {
    return platform::kOwnerOnlyRights;
  }
  constexpr uint32_t kGroupAndOthersReadWrite = 0066;
  return platform::NewFileRights{
      platform::kOwnerReadWrite | (current->permissions & kGroupAndOthersReadWrite), current->group};
}

std::optional<RunEnd> refuse(RunContext& run, std::string_view line, RunEnd end) {
  run.platform.screen.printLine(line);
  return end;
}

// The space the merge writes at most at once, against what the disk has free. N-VORK.DAT holds the
// inputs' whole records. A sort through work files holds them twice near its end (the work files
// and N-VORK.DAT, which grows as they are merged), and the sort takes that way when the inputs hold
// more records than one memory-load, unless each is in key order: only reading them tells that,
// so such inputs count as going through work files too.
std::optional<RunEnd> checkSpace(RunContext& run, const InputLook& current, const InputLook& source) {
  uint64_t free = 0;
  if (run.platform.files.freeSpace(free) != 0) {
    return std::nullopt;  // not known: the sort's own codes tell if it runs short
  }
  constexpr uint64_t kRecord = dbfiles::kDataRecordSize;
  const uint64_t records = current.length / kRecord + source.length / kRecord;
  const uint64_t merged = records * kRecord;
  const uint64_t load = sortMemoryLoad(run.options, current.length + source.length);
  const bool throughWorkFiles = records > sortmerge::loadCapacity(load, sortmerge::kDataRecordLength);
  const uint64_t needed = throughWorkFiles ? 2 * merged : merged;
  if (free < needed) {
    run.note.file = std::string(kMergedDataFile);
    run.note.bytesNeeded = needed;
    run.note.bytesFree = free;
    run.note.throughWorkFiles = throughWorkFiles;
    return refuse(run, kDiskTooSmallLine, RunEnd::DiskTooSmall);
  }
  // The index pass begins once the work files are gone, beside the whole N-VORK.DAT. An earlier
  // N-VORK.DAT and N-VORK.NDX give their space back by then; they are not counted, so that the
  // warning errs on the side of telling.
  const uint64_t index = indexBytesAtMost(records);
  if (free - merged < index) {
    run.indexSpace = IndexSpace{free, merged, index};
  }
  return std::nullopt;
}

}  // namespace

std::optional<RunEnd> checkBeforePrompt(RunContext& run) {
  const DriverState& s = run.state;
  platform::FileSystem& files = run.platform.files;

  const InputLook current = lookAt(files, kCurrentDataFile);
  if (!current.opened) {
    run.note.file = std::string(kCurrentDataFile);
    run.note.error = current.error;
    const std::string name(kCurrentDataFile);
    return current.error == ENOENT
               ? refuse(run, name + std::string(kNotFoundText), RunEnd::CurrentMissing)
               : refuse(run, name + std::string(kUnreadableText), RunEnd::CurrentUnreadable);
  }
  const InputLook source = lookAt(files, s.sourceName);
  if (!source.opened) {
    run.note.file = s.typedSourceName;
    run.note.error = source.error;
    return refuse(run, s.sourceName + std::string(kUnreadableText), RunEnd::SourceUnreadable);
  }
  if (const int error = files.directoryWritable(); error != 0) {
    run.note.error = error;
    return refuse(run, kDirectoryNotWritableLine, RunEnd::DirectoryNotWritable);
  }
  if (std::optional<RunEnd> end = checkSpace(run, current, source)) {
    return end;
  }
  run.outputRights = newFileRightsFrom(current.rights);
  return std::nullopt;
}

}  // namespace rozudida::driver
