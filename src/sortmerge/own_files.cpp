#include "sortmerge/own_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "sortmerge/large_array.h"
#include "sortmerge/record_writer.h"

namespace rozudida::sortmerge {

namespace {

// Every kind of directory entry, for the tests of a name.
constexpr uint8_t kAnyEntryKind = platform::attribute::kReadOnly | platform::attribute::kHidden |
                                  platform::attribute::kSystem | platform::attribute::kDirectory;
// Names tried for the new output file before giving up: taken ones are skipped.
constexpr int kOutputTempNames = 100;

// The name of the new output file while it is written: in the output's directory, its base name
// with the extension "$" and two digits ("N-VORK.$00"), a name this program never uses otherwise.
SortStatus outputTempName(std::string_view outputName, int attempt, std::string& name) {
  size_t nameStart = outputName.find_last_of("/\\");
  nameStart = nameStart == std::string_view::npos ? 0 : nameStart + 1;
  size_t dot = outputName.find('.', nameStart);
  char extension[16];
  std::snprintf(extension, sizeof extension, ".$%02d", attempt);
  const bool made = ranWithoutShortage([&] {
    name = outputName.substr(0, dot);
    name += extension;
  });
  return made ? SortStatus::Ok : SortStatus::NoMemory;
}

}  // namespace

bool OwnFiles::reserve() {
  return ranWithoutShortage([this] { own_.reserve(kMaxRuns + 2); });
}

SortStatus OwnFiles::chooseWorkFiles() {
  return workFiles_.chosen() ? SortStatus::Ok : workFiles_.chooseNumber(files_);
}

SortStatus OwnFiles::create(const Target& target, platform::FileHandle& handle) {
  return target.kind == Target::Kind::Output ? createOutput(handle) : createWorkFile(target, handle);
}

SortStatus OwnFiles::workFileName(const Target& target, std::string& name) const {
  return target.run >= 0 ? workFiles_.runName(target.run, name) : workFiles_.mergeTargetName(name);
}

// The name goes on the list before the file exists, so that no file of ours is ever off it.
SortStatus OwnFiles::createOwn(const std::string& name, const platform::NewFileRights& rights,
                               platform::FileHandle& handle) {
  handle = platform::kNoFile;
  if (!ranWithoutShortage([&] { own_.push_back(name); })) {
    return SortStatus::NoMemory;
  }
  handle = files_.createTemporary(name, rights);
  if (handle == platform::kNoFile) {
    const SortStatus status = fileFailure(files_, platform::kNoFile, SortStatus::CannotCreateFile);
    // Short of memory, the host may have made the file before it failed; the name was free, so
    // what it names now is this call's own.
    if (status == SortStatus::NoMemory) {
      (void)files_.remove(name);
    }
    own_.pop_back();
    return status;
  }
  return SortStatus::Ok;
}

bool OwnFiles::remove(const std::string& name) {
  if (files_.remove(name) != 0) {
    return false;
  }
  own_.erase(std::remove(own_.begin(), own_.end(), name), own_.end());
  return true;
}

bool OwnFiles::removeOutput() {
  if (!remove(outputTemp_)) {
    return false;
  }
  outputTemp_.clear();
  return true;
}

bool OwnFiles::setOutputAside(platform::FileHandle handle) {
  if (!files_.truncate(handle, 0) || !files_.seek(handle, 0)) {
    files_.forget();  // the output is removed and created anew instead: no failure
    return false;
  }
  outputSetAside_ = handle;
  return true;
}

void OwnFiles::closeOutputSetAside() {
  if (outputSetAside_ != platform::kNoFile) {
    (void)files_.close(outputSetAside_);  // an empty file that goes
    outputSetAside_ = platform::kNoFile;
  }
}

bool OwnFiles::renameOver(const std::string& from, std::string& to) {
  if (!files_.rename(from, to)) {
    return false;
  }
  std::find(own_.begin(), own_.end(), from)->swap(to);
  return true;
}

// A work file is always a new file. When its name was taken since the number was chosen (by
// another program, or as a link), the number moves on to the next free one, for this file and
// the ones after it.
SortStatus OwnFiles::createWorkFile(const Target& target, platform::FileHandle& handle) {
  std::string name;
  for (;;) {
    SortStatus status = workFileName(target, name);
    if (status == SortStatus::Ok) {
      // They hold the inputs' records: no one but the owner may use them.
      status = createOwn(name, platform::kOwnerOnlyRights, handle);
    }
    if (status == SortStatus::Ok) {
      files_.forget();  // a taken name tried before is no failure
      return SortStatus::Ok;
    }
    if (status != SortStatus::CannotCreateFile || files_.find(name, kAnyEntryKind).empty()) {
      return status;
    }
    status = workFiles_.chooseNextNumber(files_);
    if (status != SortStatus::Ok) {
      return status;
    }
  }
}

// The output is written to a new file beside it and takes the output's name only when complete,
// so that whatever the name led to (a file, a link to another file) is never written, and stays
// as it was when the sort fails.
int OwnFiles::outputNameRefusal() {
  int refusal = 0;
  for (const platform::DirEntry& entry : files_.find(outputName_, kAnyEntryKind)) {
    if ((entry.attributes & platform::attribute::kDirectory) != 0) {
      return EISDIR;
    }
    if ((entry.attributes & platform::attribute::kReadOnly) != 0) {
      refusal = EACCES;
    }
  }
  return refusal != 0 ? refusal : files_.lastFindError();
}

SortStatus OwnFiles::createOutput(platform::FileHandle& handle) {
  // A read-only or directory entry of the output's name cannot be replaced: refused before
  // anything is written, as creating it in place was.
  if (const int refusal = outputNameRefusal(); refusal != 0) {
    noted_.error = refusal;
    (void)ranWithoutShortage([&] { noted_.name = outputName_; });
    return SortStatus::CannotCreateFile;
  }
  if (outputSetAside_ != platform::kNoFile) {
    // Created once: the file of a given-up merge, under its name since.
    handle = std::exchange(outputSetAside_, platform::kNoFile);
    return SortStatus::Ok;
  }
  std::string name;
  for (int attempt = 0; attempt < kOutputTempNames; ++attempt) {
    SortStatus status = outputTempName(outputName_, attempt, name);
    if (status == SortStatus::Ok) {
      status = createOwn(name, outputRights_, handle);
    }
    if (status == SortStatus::Ok) {
      outputTemp_ = std::move(name);
      platform::FileIdentity identity;
      if (files_.fileIdentity(handle, identity)) {
        output_ = identity;
      }
      files_.forget();  // a taken name tried before is no failure
      return SortStatus::Ok;
    }
    if (status != SortStatus::CannotCreateFile || files_.find(name, kAnyEntryKind).empty()) {
      return status;  // refused for another reason than a taken name
    }
  }
  return SortStatus::CannotCreateFile;
}

SortStatus OwnFiles::finish(const Target& target, platform::FileHandle handle) {
  if (target.kind == Target::Kind::WorkFile) {
    return files_.close(handle) ? SortStatus::Ok : target.closeFailure;
  }
  if (!callerPlacesOutput_ && !files_.flush(handle)) {
    (void)files_.close(handle);  // the failed flush is what is reported
    return SortStatus::WriteFailed;
  }
  return files_.close(handle) ? SortStatus::Ok : target.closeFailure;
}

SortStatus OwnFiles::place() {
  if (callerPlacesOutput_) {
    // Off the list of what a failure removes: nothing can fail after this, and the file is the
    // caller's, under outputTemp_.
    own_.erase(std::remove(own_.begin(), own_.end(), outputTemp_), own_.end());
    return SortStatus::Ok;
  }
  if (!files_.replace(outputTemp_, outputName_)) {
    return SortStatus::CannotCreateFile;
  }
  own_.erase(std::remove(own_.begin(), own_.end(), outputTemp_), own_.end());
  outputTemp_.clear();
  return files_.flushDirectory(outputName_) ? SortStatus::Ok : SortStatus::WriteFailed;
}

// After a failure: every file this call created goes again, work files and the unfinished output
// alike, so that a full disk is given back. What another program made is never touched, and the
// output's name keeps what it had.
void OwnFiles::removeAll() {
  closeOutputSetAside();
  // Last first, without a copy of the list: this runs after a shortage of memory too.
  while (!own_.empty()) {
    (void)files_.remove(own_.back());
    own_.pop_back();
  }
}

FailureWatch::Failure OwnFiles::failureToReport(SortStatus status) const {
  if (status == SortStatus::NoMemory) {
    return {};
  }
  if (!noted_.name.empty()) {
    return noted_;
  }
  FailureWatch::Failure failure = files_.first();
  // "N-VORK.$00" to "N-VORK.$99" are the output under its temporary names. Without memory for
  // the comparison the name stays as it is: it is only for a message.
  std::string temp;
  if (outputTempName(outputName_, 0, temp) == SortStatus::Ok && failure.name.size() == temp.size() &&
      failure.name.compare(0, temp.size() - 2, temp, 0, temp.size() - 2) == 0) {
    (void)ranWithoutShortage([&] { failure.name = outputName_; });
  }
  return failure;
}

}  // namespace rozudida::sortmerge
