// A FileSystem for the tests of memory shortages: it passes every call on with the counting of
// failing_allocations.h off (the file layer reports its own shortages, and is not the code under
// test), and can make a call short of memory as the host's may be: the n-th read fails with
// ENOMEM (its buffer or mapping could not be had), and the reads after it too if asked, or the n-th call by
// name throws bad_alloc (for the name it resolves) before it does anything.
#pragma once

#include <cerrno>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "failing_allocations.h"
#include "platform/forwarding_file_system.h"

namespace rozudida::testing {

class ShortOfMemoryFileSystem final : public platform::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;

  int failingRead = 0;         // the read (1-based) that fails with ENOMEM; 0 for none
  bool shortageStays = false;  // every read after failingRead fails too, as in a lasting shortage
  std::string readsOf;         // only reads of handles opened with this name count; empty: all
  int reads = 0;               // reads counted so far
  int throwingNameCall = 0;    // the call by name (1-based) that throws; 0 for none
  int nameCalls = 0;           // calls by name so far

  platform::FileHandle open(std::string_view name, uint8_t mode) override {
    UncountedAllocations uncounted;
    byName();
    const platform::FileHandle handle = inner().open(name, mode);
    if (!readsOf.empty() && name == readsOf) {
      counted_ = handle;
    }
    return handle;
  }
  platform::FileHandle create(std::string_view name, const platform::NewFileRights& rights = {}) override {
    UncountedAllocations uncounted;
    byName();
    return inner().create(name, rights);
  }
  bool close(platform::FileHandle handle) override {
    UncountedAllocations uncounted;
    return inner().close(handle);
  }
  bool seek(platform::FileHandle handle, uint32_t position) override {
    UncountedAllocations uncounted;
    return inner().seek(handle, position);
  }
  int32_t read(platform::FileHandle handle, std::span<std::byte> buffer) override {
    UncountedAllocations uncounted;
    if ((readsOf.empty() || handle == counted_) &&
        (++reads == failingRead || (shortageStays && failingRead != 0 && reads > failingRead))) {
      shortOf_ = handle;
      return -1;
    }
    return inner().read(handle, buffer);
  }
  int32_t write(platform::FileHandle handle, std::span<const std::byte> bytes) override {
    UncountedAllocations uncounted;
    return inner().write(handle, bytes);
  }
  int64_t length(platform::FileHandle handle) override {
    UncountedAllocations uncounted;
    return inner().length(handle);
  }
  bool reserve(platform::FileHandle handle, uint32_t size) override {
    UncountedAllocations uncounted;
    return inner().reserve(handle, size);
  }
  bool preallocate(platform::FileHandle handle, uint32_t size) override {
    UncountedAllocations uncounted;
    return inner().preallocate(handle, size);
  }
  bool flush(platform::FileHandle handle) override {
    UncountedAllocations uncounted;
    return inner().flush(handle);
  }
  bool startFlush(platform::FileHandle handle) override {
    UncountedAllocations uncounted;
    return inner().startFlush(handle);
  }
  bool flushDirectory(std::string_view name) override {
    UncountedAllocations uncounted;
    byName();
    return inner().flushDirectory(name);
  }
  std::vector<platform::DirEntry> find(std::string_view pattern, uint8_t attributes) override {
    UncountedAllocations uncounted;
    byName();
    return inner().find(pattern, attributes);
  }
  int remove(std::string_view name) override {
    UncountedAllocations uncounted;
    byName();
    return inner().remove(name);
  }
  bool setAttributes(std::string_view name, uint8_t attributes) override {
    UncountedAllocations uncounted;
    byName();
    return inner().setAttributes(name, attributes);
  }
  bool rename(std::string_view from, std::string_view to) override {
    UncountedAllocations uncounted;
    byName();
    return inner().rename(from, to);
  }
  bool replace(std::string_view from, std::string_view to) override {
    UncountedAllocations uncounted;
    byName();
    return inner().replace(from, to);
  }
  int lastError(platform::FileHandle handle) const override {
    return handle == shortOf_ ? ENOMEM : inner().lastError(handle);
  }

 private:
  void byName() {
    if (++nameCalls == throwingNameCall) {
      throw std::bad_alloc();
    }
  }

  platform::FileHandle counted_ = platform::kNoFile;      // the handle of `readsOf`
  platform::FileHandle shortOf_ = platform::kNoFile - 1;  // the handle whose read failed for want of memory
};

}  // namespace rozudida::testing
