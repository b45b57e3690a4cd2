/*
 * Passes file calls to the inner file system and checks each result for failure on the way back.
 * Calls that take a name record a failure through noteName; calls on a handle go through
 * noteFailure, which finds the name that watchOpened stored in names_. Both keep only the earliest
 * failure until forget(), so errors that follow from it do not hide the cause.
 */
#include "sortmerge/failure_watch.h"

#include <cerrno>

#include "sortmerge/large_array.h"

namespace rozudida::sortmerge {

using platform::FileHandle;
using platform::kNoFile;

FailureWatch::Failure FailureWatch::first() const {
  const platform::MutexLock lock(mutex_);
  return first_;
}

// Clearing failed_ is what lets the next failure be recorded. The names of open handles stay, so
// later failures on them can still be named.
void FailureWatch::forget() {
  const platform::MutexLock lock(mutex_);
  first_ = Failure{};
  failed_ = false;
}

void FailureWatch::noteName(std::string_view name, int error) {
  const platform::MutexLock lock(mutex_);
  if (!failed_) {
    // Set before the name, so the reason survives when there is no memory for the name.
    first_.error = error;
    // Without memory for it, no file is named.
    (void)ranWithoutShortage([&]() NO_THREAD_SAFETY_ANALYSIS { first_.name = name; });
    // Set even if the name could not be stored; otherwise a later failure would take this one's
    // place.
    failed_ = true;
  }
}

// The name is looked up here, so the handle must still be in names_ when this is called.
void FailureWatch::noteFailure(FileHandle handle, int reason) {
  const platform::MutexLock lock(mutex_);
  if (!failed_) {
    first_.error = reason;
    // Without memory for it, no file is named; a handle without a name names none either.
    (void)ranWithoutShortage([&]() NO_THREAD_SAFETY_ANALYSIS { first_.name = names_.nameOf(handle); });
    failed_ = true;
  }
}

FileHandle FailureWatch::open(std::string_view name, uint8_t mode) {
  return watchOpened(name, inner().open(name, mode));
}

FileHandle FailureWatch::create(std::string_view name, const platform::NewFileRights& rights) {
  return watchOpened(name, inner().create(name, rights));
}

FileHandle FailureWatch::createTemporary(std::string_view name, const platform::NewFileRights& rights) {
  return watchOpened(name, inner().createTemporary(name, rights));
}

FileHandle FailureWatch::watchOpened(std::string_view name, FileHandle handle) {
  if (handle == kNoFile) {
    noteName(name, inner().lastError(kNoFile));
  }
  // Without memory for it the handle is simply not named: its failure is then reported without
  // a file.
  return names_.opened(handle, name);
}

bool FailureWatch::close(FileHandle handle) {
  const bool closed = inner().close(handle);
  if (!closed) {
    noteHandle(handle);
  }
  // Only after noteHandle, which needs the name. A failed close drops the name too.
  names_.closed(handle);
  return closed;
}

bool FailureWatch::seek(FileHandle handle, uint32_t position) {
  const bool done = inner().seek(handle, position);
  if (!done) {
    noteHandle(handle);
  }
  return done;
}

// A count of 0 is not noted; a caller that expected more bytes reports it through noteFailure.
int32_t FailureWatch::read(FileHandle handle, std::span<std::byte> buffer) {
  const int32_t got = inner().read(handle, buffer);
  if (got < 0) {
    noteHandle(handle);
  }
  return got;
}

// Storing 512 of 4096 bytes is noted, yet 512 is still returned. The test for a negative count
// comes first because -1 cast to size_t would be huge and pass as a full write.
int32_t FailureWatch::write(FileHandle handle, std::span<const std::byte> bytes) {
  const int32_t stored = inner().write(handle, bytes);
  // A short count is the old platform's full disk: a failure too.
  if (stored < 0 || static_cast<size_t>(stored) < bytes.size()) {
    noteHandle(handle);
  }
  return stored;
}

int64_t FailureWatch::length(FileHandle handle) {
  const int64_t bytes = inner().length(handle);
  if (bytes < 0) {
    noteHandle(handle);
  }
  return bytes;
}

bool FailureWatch::reserve(FileHandle handle, uint32_t size) {
  const bool done = inner().reserve(handle, size);
  if (!done) {
    noteHandle(handle);
  }
  return done;
}

bool FailureWatch::flush(FileHandle handle) {
  const bool done = inner().flush(handle);
  if (!done) {
    noteHandle(handle);
  }
  return done;
}

bool FailureWatch::flushDirectory(std::string_view name) {
  const bool done = inner().flushDirectory(name);
  if (!done) {
    noteName(name, inner().lastError(kNoFile));
  }
  return done;
}

int FailureWatch::remove(std::string_view name) {
  const int code = inner().remove(name);
  if (code != 0) {
    // The system's reason; else the one the DOS code stands for: 2 and 3 not found, 5 access denied.
    const int error = inner().lastError(kNoFile);
    // With no system reason, code 5 gives EACCES, code 2 gives ENOENT, and a code such as 19 gives
    // 0, reason unknown.
    noteName(name, error != 0 ? error : code == 5 ? EACCES : code == 2 || code == 3 ? ENOENT : 0);
  }
  return code;
}

bool FailureWatch::setAttributes(std::string_view name, uint8_t attributes) {
  const bool done = inner().setAttributes(name, attributes);
  if (!done) {
    noteName(name, 0);
  }
  return done;
}

bool FailureWatch::rename(std::string_view from, std::string_view to) {
  const bool done = inner().rename(from, to);
  if (!done) {
    noteName(from, inner().lastError(kNoFile));
  }
  return done;
}

bool FailureWatch::replace(std::string_view from, std::string_view to) {
  const bool done = inner().replace(from, to);
  if (!done) {
    // Names the target, where rename names the source; 0 leaves the reason unknown.
    noteName(to, 0);
  }
  return done;
}

}  // namespace rozudida::sortmerge
