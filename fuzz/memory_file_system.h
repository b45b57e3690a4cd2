// A FileSystem held wholly in memory, for the fuzz target: no disk traffic, no mapping that a
// malformed file could fault, and a cap on file size so that a wild seek-and-write cannot make
// the process allocate gigabytes.
//
// Names compare without regard to case, as the old file system did; there are no directories
// (a name is one flat key) and sharing modes are accepted and ignored (one process, one thread).
// One planned fault can make the n-th read, write or reserve fail, so the fuzzer also walks the
// engine's failure paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace rozudida::fuzz {

class MemoryFileSystem final : public platform::FileSystem {
 public:
  // Files never grow beyond maxFileSize bytes: writes past it store nothing and fail, a reserve
  // beyond it is refused.
  explicit MemoryFileSystem(uint32_t maxFileSize = 1u << 22) : maxFileSize_(maxFileSize) {}

  // Puts a file with these bytes (replacing one of the same name); no handle is opened.
  void putFile(std::string_view name, std::string_view bytes);
  // The bytes of a file; empty when there is none.
  std::string fileBytes(std::string_view name) const;
  bool exists(std::string_view name) const;
  // The n-th data transfer from now (read, write or reserve, 1-based) fails; 0 plans none.
  void failTransferAt(uint32_t n) { transfersToFailure_ = n; }
  // Calls that could change a file (create, write, reserve, remove, ...), tried or not: a read-only
  // operation must leave this count as it found it.
  uint64_t changes() const { return changes_; }
  // Handles still open; the fuzz target checks that the engine closes what it opened.
  size_t openHandles() const;

  platform::FileHandle open(std::string_view name, uint8_t mode) override;
  platform::FileHandle create(std::string_view name, const platform::NewFileRights& rights = {}) override;
  bool close(platform::FileHandle handle) override;
  bool seek(platform::FileHandle handle, uint32_t position) override;
  int32_t read(platform::FileHandle handle, std::span<std::byte> buffer) override;
  int32_t write(platform::FileHandle handle, std::span<const std::byte> bytes) override;
  int64_t length(platform::FileHandle handle) override;
  bool reserve(platform::FileHandle handle, uint32_t size) override;
  std::vector<platform::DirEntry> find(std::string_view pattern, uint8_t attributes) override;
  int remove(std::string_view name) override;
  bool setAttributes(std::string_view name, uint8_t attributes) override;
  bool rename(std::string_view from, std::string_view to) override;
  bool replace(std::string_view from, std::string_view to) override;
  int majorVersion() const override { return 7; }

 private:
  struct File {
    std::string name;  // as first written
    std::vector<std::byte> bytes;
    bool readOnly = false;
  };
  struct Handle {
    std::string key;  // upper-cased name of the file; empty marks a free slot
    uint32_t position = 0;
    bool writable = false;
  };

  static std::string keyOf(std::string_view name);
  Handle* lookup(platform::FileHandle handle);
  platform::FileHandle adopt(std::string key, bool writable);
  // Counts one transfer; true when it is the planned failure.
  bool transferFails();

  uint32_t maxFileSize_;
  uint32_t transfersToFailure_ = 0;
  uint64_t changes_ = 0;
  std::map<std::string, File> files_;  // by upper-cased name
  std::vector<Handle> handles_;        // index = handle - kFirstHandle
};

}  // namespace rozudida::fuzz
