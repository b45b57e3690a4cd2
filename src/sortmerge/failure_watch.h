// A FileSystem that hands every call on to another and remembers the first call that failed since
// it was last told to forget: the file's name and the errno the other reported. The sort engine
// makes its file calls through one, so that whichever of its parts made the failing call, the
// result can name the file and the reason.
//
// Calls may come from several threads at once (the engine's workers read and write too); the
// names of open handles and the remembered failure are guarded by one mutex, taken only by opens,
// creates, closes and failures, never by a read or write that succeeds. Hints (preallocate,
// startFlush) that fail are not failures. Nothing here throws: without memory for a name, the
// failure is reported without it.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/file_system.h"
#include "platform/thread_annotations.h"

namespace rozudida::sortmerge {

class FailureWatch final : public platform::FileSystem {
 public:
  explicit FailureWatch(platform::FileSystem& files) : files_(files) {}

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
  bool preallocate(platform::FileHandle handle, uint32_t size) override {
    return files_.preallocate(handle, size);
  }
  bool flush(platform::FileHandle handle) override;
  bool startFlush(platform::FileHandle handle) override { return files_.startFlush(handle); }
  bool flushDirectory(std::string_view name) override;
  std::vector<platform::DirEntry> find(std::string_view pattern, uint8_t attributes) override {
    return files_.find(pattern, attributes);
  }
  int remove(std::string_view name) override;
  bool setAttributes(std::string_view name, uint8_t attributes) override;
  bool rename(std::string_view from, std::string_view to) override;
  bool replace(std::string_view from, std::string_view to) override;
  bool fileIdentity(platform::FileHandle handle, platform::FileIdentity& identity) override {
    return files_.fileIdentity(handle, identity);
  }
  int nameIdentity(std::string_view name, platform::FileIdentity& identity) override {
    return files_.nameIdentity(name, identity);
  }
  int lastError(platform::FileHandle handle) const override { return files_.lastError(handle); }
  int lastFindError() const override { return files_.lastFindError(); }
  bool lockDirectory() override { return files_.lockDirectory(); }
  bool directoryLocked() const override { return files_.directoryLocked(); }
  int majorVersion() const override { return files_.majorVersion(); }

 private:
  // Notes what an open or create gave: the failure, or the new handle's name.
  platform::FileHandle watchOpened(std::string_view name, platform::FileHandle handle);
  void remember(platform::FileHandle handle, std::string_view name);  // an open handle's name
  void noteName(std::string_view name, int error);
  void noteHandle(platform::FileHandle handle) { noteFailure(handle, files_.lastError(handle)); }

  platform::FileSystem& files_;
  mutable platform::Mutex mutex_;
  std::unordered_map<platform::FileHandle, std::string> names_ GUARDED_BY(mutex_);  // open handles' names
  Failure first_ GUARDED_BY(mutex_);
  bool failed_ GUARDED_BY(mutex_) = false;  // first_ holds a failure
};

}  // namespace rozudida::sortmerge
