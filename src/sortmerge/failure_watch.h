// A FileSystem that hands every call on to another and remembers the first call that failed since
// it was last told to forget: the file's name and the errno the other reported. The sort engine
// makes its file calls through one, so that whichever of its parts made the failing call, the
// result can name the file and the reason.
//
// Calls may come from several threads at once (the engine's workers read and write too); the
// names of open handles and the remembered failure are each guarded by a mutex, taken only by
// opens, creates, closes and failures, never by a read or write that succeeds. Hints (preallocate,
// startFlush) that fail are not failures. Nothing here throws: without memory for a name, the
// failure is reported without it.
#pragma once

#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/forwarding_file_system.h"
#include "platform/handle_names.h"
#include "platform/thread_annotations.h"

namespace rozudida::sortmerge {

class FailureWatch final : public platform::ForwardingFileSystem {
 public:
  explicit FailureWatch(platform::FileSystem& files) : ForwardingFileSystem(files) {}

  struct Failure {
    std::string name;  // the file of the failed call as the caller named it; empty when none failed
    int error = 0;     // its errno; 0 when the other file system did not know it
  };
  // The first failure since construction or the last forget().
  Failure first() const;
  // Forgets the failure seen so far: the caller recovered from it (a taken name, tried again).
  void forget();
  // A failure that no call reported, found by the caller in the file of an open handle (a read
  // that came to an end too soon): `reason`, an errno or a reason of platform/error_text.h.
  void noteFailure(platform::FileHandle handle, int reason);

  platform::FileHandle open(std::string_view name, uint8_t mode) override;
  platform::FileHandle create(std::string_view name, const platform::NewFileRights& rights = {}) override;
  platform::FileHandle createTemporary(std::string_view name,
                                       const platform::NewFileRights& rights = {}) override;
  bool close(platform::FileHandle handle) override;
  bool seek(platform::FileHandle handle, uint32_t position) override;
  int32_t read(platform::FileHandle handle, std::span<std::byte> buffer) override;
  int32_t write(platform::FileHandle handle, std::span<const std::byte> bytes) override;
  int64_t length(platform::FileHandle handle) override;
  bool reserve(platform::FileHandle handle, uint32_t size) override;
  bool flush(platform::FileHandle handle) override;
  bool flushDirectory(std::string_view name) override;
  int remove(std::string_view name) override;
  bool setAttributes(std::string_view name, uint8_t attributes) override;
  bool rename(std::string_view from, std::string_view to) override;
  bool replace(std::string_view from, std::string_view to) override;

 private:
  // Notes what an open or create gave: the failure, or the new handle's name.
  platform::FileHandle watchOpened(std::string_view name, platform::FileHandle handle);
  void noteName(std::string_view name, int error);
  void noteHandle(platform::FileHandle handle) { noteFailure(handle, inner().lastError(handle)); }

  platform::HandleNames names_;  // open handles' names
  mutable platform::Mutex mutex_;
  Failure first_ GUARDED_BY(mutex_);
  bool failed_ GUARDED_BY(mutex_) = false;  // first_ holds a failure
};

}  // namespace rozudida::sortmerge
