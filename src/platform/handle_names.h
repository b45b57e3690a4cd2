// The names that open handles were opened or created under, for a decorator that reports or aims
// at calls by their file (forwarding_file_system.h): a handle has its name from the open that gave
// it to its close, so that a number given again names the new file.
//
// Any thread may call (the sort engine's workers read and write through one decorator); one mutex
// guards the names. Nothing throws: without memory for a name, the handle is left unnamed.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/file_system.h"
#include "platform/thread_annotations.h"

namespace rozudida::platform {

class HandleNames {
 public:
  // Names `handle` (a handle an open or a create gave, or kNoFile, which is left alone); returns
  // it, so that an open can hand its result through.
  FileHandle opened(FileHandle handle, std::string_view name) noexcept EXCLUDES(mutex_);
  // The handle is closed: it has no name from now on.
  void closed(FileHandle handle) noexcept EXCLUDES(mutex_);
  // The name `handle` was opened under; empty when it has none. May throw bad_alloc for the copy.
  std::string nameOf(FileHandle handle) const EXCLUDES(mutex_);

 private:
  mutable Mutex mutex_;
  std::unordered_map<FileHandle, std::string> names_ GUARDED_BY(mutex_);
};

}  // namespace rozudida::platform
