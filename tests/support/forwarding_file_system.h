// A FileSystem that passes every call on to another one: the base of the test decorators, so that
// each overrides only the calls it watches or breaks and every other call (preallocate, flush
// and replace included) takes the same path as in production. A method added to FileSystem is forwarded here,
// but for createTemporary(), whose default is create(): a decorator sees it as the create it is.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace rozudida::testing {

// Handles, arguments and results pass through unchanged, so a handle obtained here is the inner
// file system's own. The forwarding works on calls from outside only: when the inner object calls
// one of its own methods, the decorator does not see it. A method with a default in FileSystem
// that is not overridden here still compiles, but runs that default on the decorator instead of
// the inner object's version.
class ForwardingFileSystem : public platform::FileSystem {
 public:
  // The inner file system is borrowed and has to outlive this object.
  explicit ForwardingFileSystem(platform::FileSystem& inner) : inner_(inner) {}

  platform::FileHandle open(std::string_view name, uint8_t mode) override { return inner_.open(name, mode); }
  // The default for `rights` is repeated because default arguments follow the static type of the
  // object, not the override that runs. Without it, a caller holding this type could not leave the
  // rights out.
  platform::FileHandle create(std::string_view name, const platform::NewFileRights& rights = {}) override {
    return inner_.create(name, rights);
  }
  bool close(platform::FileHandle handle) override { return inner_.close(handle); }
  bool seek(platform::FileHandle handle, uint32_t position) override { return inner_.seek(handle, position); }
  int32_t read(platform::FileHandle handle, std::span<std::byte> buffer) override {
    return inner_.read(handle, buffer);
  }
  int32_t write(platform::FileHandle handle, std::span<const std::byte> bytes) override {
    return inner_.write(handle, bytes);
  }
  int64_t length(platform::FileHandle handle) override { return inner_.length(handle); }
  bool reserve(platform::FileHandle handle, uint32_t size) override { return inner_.reserve(handle, size); }
  // Kept apart from reserve(), as each call must reach its namesake for the inner object to do
  // what it would do without a decorator.
  bool preallocate(platform::FileHandle handle, uint32_t size) override {
    return inner_.preallocate(handle, size);
  }
  bool truncate(platform::FileHandle handle, uint32_t length) override {
    return inner_.truncate(handle, length);
  }
  bool flush(platform::FileHandle handle) override { return inner_.flush(handle); }
  // Forwarded as itself and not as flush(), so a subclass that watches one of the two does not see
  // the other.
  bool startFlush(platform::FileHandle handle) override { return inner_.startFlush(handle); }
  bool flushBehindWrites(platform::FileHandle handle) override { return inner_.flushBehindWrites(handle); }
  bool flushDirectory(std::string_view name) override { return inner_.flushDirectory(name); }
  std::vector<platform::DirEntry> find(std::string_view pattern, uint8_t attributes) override {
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
  // The caller's own object is handed on by reference, so whatever the inner call fills in lands
  // there directly; the same goes for nameIdentity(), fileRights() and freeSpace().
  bool fileIdentity(platform::FileHandle handle, platform::FileIdentity& identity) override {
    return inner_.fileIdentity(handle, identity);
  }
  int nameIdentity(std::string_view name, platform::FileIdentity& identity) override {
    return inner_.nameIdentity(name, identity);
  }
  int fileRights(platform::FileHandle handle, platform::FileRights& rights) override {
    return inner_.fileRights(handle, rights);
  }
  // The answer comes from the inner object, which knows nothing of a failure that a subclass made
  // up without calling it. A subclass that needs a particular error for such a failure has to
  // override this too.
  int lastError(platform::FileHandle handle) const override { return inner_.lastError(handle); }
  int lastFindError() const override { return inner_.lastFindError(); }
  bool sameFile(std::string_view first, std::string_view second) override {
    return inner_.sameFile(first, second);
  }
  bool lockDirectory() override { return inner_.lockDirectory(); }
  int directoryWritable() override { return inner_.directoryWritable(); }
  int freeSpace(uint64_t& bytes) override { return inner_.freeSpace(bytes); }
  int majorVersion() const override { return inner_.majorVersion(); }

 protected:
  // Returns a non-const reference even from a const method, because constness does not extend
  // through a reference member. Const overrides in a subclass can therefore call any public method
  // of the inner object.
  platform::FileSystem& inner() const { return inner_; }

 private:
  // A reference, so the target is set once at construction and the object cannot be assigned to.
  platform::FileSystem& inner_;
};

}  // namespace rozudida::testing
