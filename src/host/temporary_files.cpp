#include "host/temporary_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace rozudida::platform {
namespace {

// A slot's path is written only while the slot is not listed, and read by the handler only while
// it is: the handler always sees a whole path.
struct Slot {
  std::atomic<bool> listed{false};
  char path[kMaxTemporaryPath] = {};
};
static_assert(std::atomic<bool>::is_always_lock_free, "set and read in a signal handler");

struct TemporaryFileList {
  std::mutex change;  // held by a thread that changes the list; never taken by the handler
  Slot slots[kMaxTemporaryFiles];
  // The slot of the file a handler names rather than removes, or -1. The names below are written
  // only while it is -1, and read by the handler only while it is not.
  std::atomic<int> marked{-1};
  char markedName[kMaxTemporaryPath] = {};       // what the marked file is renamed to
  char markedDirectory[kMaxTemporaryPath] = {};  // the directory of markedName, flushed after
  std::atomic<bool> flushFailed{false};          // a flush of this process failed
};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

TemporaryFileList list;

bool fits(std::string_view path) { return !path.empty() && path.size() < kMaxTemporaryPath; }

void place(Slot& slot, std::string_view path) {
  std::memcpy(slot.path, path.data(), path.size());
  slot.path[path.size()] = '\0';
  slot.listed.store(true, std::memory_order_release);
}

// The slot stops being marked before it changes: a handler never renames a file by a stale mark.
void unmark(const Slot& slot) {
  if (list.marked.load(std::memory_order_relaxed) == &slot - list.slots) {
    list.marked.store(-1, std::memory_order_release);
  }
}

// fdatasync(2), again when a signal interrupted it; true once done (or when the file has no stable
// storage to reach).
bool flushedData(int fd) {
  int result = 0;
  while ((result = ::fdatasync(fd)) != 0 && errno == EINTR) {
  }
  return result == 0 || errno == EINVAL;
}

// The marked file: flushed, renamed, its directory flushed; removed when it cannot be flushed or
// renamed. Async-signal-safe.
bool placeMarked(const char* path) {
  bool durable = false;
  if (!list.flushFailed.load(std::memory_order_acquire)) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      durable = flushedData(fd);
      ::close(fd);
    }
  }
  if (!durable || ::rename(path, list.markedName) != 0) {
    ::unlink(path);
    return false;
  }
  int directory = ::open(list.markedDirectory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    (void)::fsync(directory);
  } else if ((directory = ::open(list.markedName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) >= 0) {
    // A directory that cannot be read (mode 0333): the whole file system, through the file.
    (void)::syncfs(directory);
  }
  if (directory >= 0) {
    ::close(directory);
  }
  return true;
}

Slot* find(std::string_view path) {
  for (Slot& slot : list.slots) {
    if (slot.listed.load(std::memory_order_relaxed) && path == slot.path) {
      return &slot;
    }
  }
  return nullptr;
}

}  // namespace

bool listTemporaryFile(std::string_view path) {
  if (!fits(path)) {
    return false;
  }
  std::lock_guard<std::mutex> hold(list.change);
  for (Slot& slot : list.slots) {
    if (!slot.listed.load(std::memory_order_relaxed)) {
      place(slot, path);
      return true;
    }
  }
  return false;
}

bool relistTemporaryFile(std::string_view from, std::string_view to) {
  std::lock_guard<std::mutex> hold(list.change);
  Slot* slot = find(from);
  if (slot == nullptr) {
    return true;
  }
  unmark(*slot);
  slot->listed.store(false, std::memory_order_release);
  if (!fits(to)) {
    return false;
  }
  place(*slot, to);
  return true;
}

void unlistTemporaryFile(std::string_view path) {
  std::lock_guard<std::mutex> hold(list.change);
  if (Slot* slot = find(path)) {
    unmark(*slot);
    slot->listed.store(false, std::memory_order_release);
  }
}

bool placeTemporaryFileOnSignal(std::string_view path, std::string_view name) {
  const size_t slash = name.find_last_of('/');
  const std::string_view directory = slash == std::string_view::npos ? "." : name.substr(0, slash + 1);
  if (!fits(name)) {
    return false;
  }
  std::lock_guard<std::mutex> hold(list.change);
  Slot* slot = find(path);
  if (slot == nullptr) {
    return false;
  }
  list.marked.store(-1, std::memory_order_release);
  std::memcpy(list.markedName, name.data(), name.size());
  list.markedName[name.size()] = '\0';
  std::memcpy(list.markedDirectory, directory.data(), directory.size());
  list.markedDirectory[directory.size()] = '\0';
  list.marked.store(static_cast<int>(slot - list.slots), std::memory_order_release);
  return true;
}

void noteFailedFlush() { list.flushFailed.store(true, std::memory_order_release); }

void forgetFailedFlushes() { list.flushFailed.store(false, std::memory_order_release); }

int listedTemporaryFiles() {
  std::lock_guard<std::mutex> hold(list.change);
  int listed = 0;
  for (const Slot& slot : list.slots) {
    listed += slot.listed.load(std::memory_order_relaxed) ? 1 : 0;
  }
  return listed;
}

MarkedFile removeTemporaryFiles() {
  const int marked = list.marked.exchange(-1, std::memory_order_acq_rel);
  MarkedFile done = MarkedFile::None;
  for (Slot& slot : list.slots) {
    if (slot.listed.load(std::memory_order_acquire)) {
      if (&slot - list.slots == marked) {
        done = placeMarked(slot.path) ? MarkedFile::Placed : MarkedFile::Removed;
      } else {
        ::unlink(slot.path);
      }
      slot.listed.store(false, std::memory_order_release);
    }
  }
  return done;
}

}  // namespace rozudida::platform
