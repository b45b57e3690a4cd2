// A FileSystem that passes every call on to another one: the base of every decorator (the sort
// engine's failure watch, the tests' faulty, short-of-memory and power-cut file systems), so that
// each overrides only the calls it watches or breaks and every other call (preallocate, flush and
// replace included) takes the same path as without it. A method added to FileSystem is forwarded
// here, but for createTemporary(), whose default is create(): a decorator sees it as the create it
// is. Decorators that name the file of a handle call keep the names in a HandleNames
// (handle_names.h).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace rozudida::platform {

class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& inner) : inner_(inner) {}

  FileHandle open(std::string_view name, uint8_t mode) override { return inner_.open(name, mode); }
  FileHandle create(std::string_view name, const NewFileRights& rights = {}) override {
    return inner_.create(name, rights);
  }
  bool close(FileHandle handle) override { return inner_.close(handle); }
  bool seek(FileHandle handle, uint32_t position) override { return inner_.seek(handle, position); }
  int32_t read(FileHandle handle, std::span<std::byte> buffer) override {
    return inner_.read(handle, buffer);
  }
  int32_t write(FileHandle handle, std::span<const std::byte> bytes) override {
    return inner_.write(handle, bytes);
  }
  int64_t length(FileHandle handle) override { return inner_.length(handle); }
  bool reserve(FileHandle handle, uint32_t size) override { return inner_.reserve(handle, size); }
  bool preallocate(FileHandle handle, uint32_t size) override { return inner_.preallocate(handle, size); }
  bool truncate(FileHandle handle, uint32_t length) override { return inner_.truncate(handle, length); }
  bool flush(FileHandle handle) override { return inner_.flush(handle); }
  bool startFlush(FileHandle handle) override { return inner_.startFlush(handle); }
  bool flushBehindWrites(FileHandle handle) override { return inner_.flushBehindWrites(handle); }
  bool flushDirectory(std::string_view name) override { return inner_.flushDirectory(name); }
  std::vector<DirEntry> find(std::string_view pattern, uint8_t attributes) override {
    return inner_.find(pattern, attributes);
  }
  int remove(std::string_view name) override { return inner_.remove(name); }
  bool setAttributes(std::string_view name, uint8_t attributes) override {
    return inner_.setAttributes(name, attributes);
  }
  bool rename(std::string_view from, std::string_view to) override { return inner_.rename(from, to); }
  bool replace(std::string_view from, std::string_view to) override { return inner_.replace(from, to); }
  bool link(std::string_view from, std::string_view to) override { return inner_.link(from, to); }
  bool placeOnSignal(std::string_view temporary, std::string_view name) override {
    return inner_.placeOnSignal(temporary, name);
  }
  bool fileIdentity(FileHandle handle, FileIdentity& identity) override {
    return inner_.fileIdentity(handle, identity);
  }
  int nameIdentity(std::string_view name, FileIdentity& identity) override {
    return inner_.nameIdentity(name, identity);
  }
  int entryKind(std::string_view name, EntryKind& kind) override { return inner_.entryKind(name, kind); }
  int fileRights(FileHandle handle, FileRights& rights) override { return inner_.fileRights(handle, rights); }
  int lastError(FileHandle handle) const override { return inner_.lastError(handle); }
  int lastFindError() const override { return inner_.lastFindError(); }
  bool sameFile(std::string_view first, std::string_view second) override {
    return inner_.sameFile(first, second);
  }
  bool lockDirectory() override { return inner_.lockDirectory(); }
  bool directoryLocked() const override { return inner_.directoryLocked(); }
  int directoryWritable() override { return inner_.directoryWritable(); }
  int freeSpace(uint64_t& bytes) override { return inner_.freeSpace(bytes); }
  int majorVersion() const override { return inner_.majorVersion(); }

 protected:
  FileSystem& inner() const { return inner_; }

 private:
  FileSystem& inner_;
};

}  // namespace rozudida::platform
