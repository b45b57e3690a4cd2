/*
 * Maps open handles to names under one mutex; a lookup hands out its own copy, so a later close
 * cannot pull the string away.
 */
#include "platform/handle_names.h"

#include "platform/memory_shortage.h"

namespace rozudida::platform {

FileHandle HandleNames::opened(FileHandle handle, std::string_view name) noexcept {
  if (handle == kNoFile) {
    return handle;
  }
  const MutexLock lock(mutex_);
  // The lambda runs under this function's lock, which the analysis cannot see through
  // ranWithoutShortage().
  if (!ranWithoutShortage(
          [&]() NO_THREAD_SAFETY_ANALYSIS { names_.insert_or_assign(handle, std::string(name)); })) {
    // Without this, a reused handle number could keep the name of the file it stood for before.
    names_.erase(handle);
  }
  return handle;
}

void HandleNames::closed(FileHandle handle) noexcept {
  const MutexLock lock(mutex_);
  names_.erase(handle);
}

std::string HandleNames::nameOf(FileHandle handle) const {
  const MutexLock lock(mutex_);
  const auto named = names_.find(handle);
  return named == names_.end() ? std::string() : named->second;
}

}  // namespace rozudida::platform
