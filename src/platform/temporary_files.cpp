#include "platform/temporary_files.h"

#include <unistd.h>

#include <atomic>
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
};

TemporaryFileList list;

bool fits(std::string_view path) { return !path.empty() && path.size() < kMaxTemporaryPath; }

void place(Slot& slot, std::string_view path) {
  std::memcpy(slot.path, path.data(), path.size());
  slot.path[path.size()] = '\0';
  slot.listed.store(true, std::memory_order_release);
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
    slot->listed.store(false, std::memory_order_release);
  }
}

int listedTemporaryFiles() {
  std::lock_guard<std::mutex> hold(list.change);
  int listed = 0;
  for (const Slot& slot : list.slots) {
    listed += slot.listed.load(std::memory_order_relaxed) ? 1 : 0;
  }
  return listed;
}

void removeTemporaryFiles() {
  for (Slot& slot : list.slots) {
    if (slot.listed.load(std::memory_order_acquire)) {
      ::unlink(slot.path);
      slot.listed.store(false, std::memory_order_release);
    }
  }
}

}  // namespace rozudida::platform
