// A FileSystem that can only read: for tools that inspect files which must never change (a
// backup on a read-only medium, a file of mode 0444, an index in use elsewhere).
//
// Every open is passed on with read access, whatever access was asked, keeping the sharing bits:
// code written for read-write handles (the index engine opens its file that way) then works on a
// file that cannot be written, as long as it only reads. Everything that would change a file or
// a directory fails here, the way the host reports a refusal, without reaching the inner file
// system: create gives kNoFile, write -1, reserve, preallocate, setAttributes, rename, replace and link
// false, remove error code 5 (access denied).
#pragma once

#include "platform/file_system.h"

namespace rozudida::platform {

class ReadOnlyFileSystem final : public FileSystem {
 public:
  explicit ReadOnlyFileSystem(FileSystem& inner) : inner_(inner) {}

  FileHandle open(std::string_view name, uint8_t mode) override {
    return inner_.open(name, static_cast<uint8_t>(open_mode::kRead | (mode & open_mode::kShareMask)));
  }
  FileHandle create(std::string_view /*name*/, const NewFileRights& /*rights*/ = {}) override {
    return kNoFile;
  }
  bool close(FileHandle handle) override { return inner_.close(handle); }
  bool seek(FileHandle handle, uint32_t position) override { return inner_.seek(handle, position); }
  int32_t read(FileHandle handle, std::span<std::byte> buffer) override {
    return inner_.read(handle, buffer);
  }
  int32_t write(FileHandle /*handle*/, std::span<const std::byte> /*bytes*/) override { return -1; }
  int64_t length(FileHandle handle) override { return inner_.length(handle); }
  bool reserve(FileHandle /*handle*/, uint32_t /*size*/) override { return false; }
  bool preallocate(FileHandle /*handle*/, uint32_t /*size*/) override { return false; }
  std::vector<DirEntry> find(std::string_view pattern, uint8_t attributes) override {
    return inner_.find(pattern, attributes);
  }
  int remove(std::string_view /*name*/) override { return kAccessDenied; }
  bool setAttributes(std::string_view /*name*/, uint8_t /*attributes*/) override { return false; }
  bool rename(std::string_view /*from*/, std::string_view /*to*/) override { return false; }
  bool replace(std::string_view /*from*/, std::string_view /*to*/) override { return false; }
  int lastError(FileHandle handle) const override { return inner_.lastError(handle); }
  int lastFindError() const override { return inner_.lastFindError(); }
  bool sameFile(std::string_view first, std::string_view second) override {
    return inner_.sameFile(first, second);
  }
  int majorVersion() const override { return inner_.majorVersion(); }

 private:
  static constexpr int kAccessDenied = 5;
  FileSystem& inner_;
};

}  // namespace rozudida::platform
