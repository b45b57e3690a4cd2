// A FileSystem decorator that simulates a power cut, in the manner of SQLite's crash-test VFS.
//
// Every call passes on to the inner file system, so the run goes on as on a disk. Beside it the
// decorator keeps what stable storage would hold: the data of each file as its last successful
// flush() left it (startFlush() and flushBehindWrites() alone make nothing durable), and the
// directory as its last successful flushDirectory() left it, with the changes made since in order.
// What the inner file system holds when the decorator is made counts as on stable storage.
//
// The calls that change what a power cut can leave are counted and recorded: create, write,
// truncate, flush, flushDirectory, remove, rename, replace and link. crashAfter(k) makes every call
// after the k-th fail (without reaching the inner file system, but for close), as a machine that
// lost power would; powerCutStates() then gives each state the disk may be found in: the flushed
// data of every file, under the directory that keeps any subset of the changes not yet flushed.
// A change that cannot apply to a subset (the rename of a file whose create was not kept, a
// create over a name that a kept entry still holds) is not kept in it either.
//
// Names are resolved as the platform does: exactly first, else without regard to case. Files
// that are not in the inner file system's own directory when the decorator is made are read when
// first opened. Names of one file (hard links) stay one file, when the inner file system tells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/forwarding_file_system.h"

namespace rozudida::testing {

// One state that a power cut may leave.
struct PowerCutState {
  std::map<std::string, size_t> names;    // each name the directory holds, and the file it stands for
  std::map<size_t, std::string> content;  // the bytes on stable storage of each file that has a name
  std::string kept;                       // the unflushed directory changes kept, for messages

  // Each name and the bytes under it.
  std::map<std::string, std::string> files() const;
  // The bytes under `name` (matched exactly), or nullopt when the state has no such name.
  std::optional<std::string> read(std::string_view name) const;
  // Writes the state into the empty directory `directory`: one file per name, the names of one
  // file as hard links of it. Fails the test when it cannot.
  void materialise(const std::string& directory) const;
};

class CrashFileSystem final : public platform::ForwardingFileSystem {
 public:
  explicit CrashFileSystem(platform::FileSystem& inner);

  // Every call after the k-th counted one (1-based) fails; 0 fails every call from now.
  void crashAfter(int call) { crashAfter_ = call; }
  bool crashed() const { return crashAfter_ >= 0 && static_cast<int>(calls_.size()) >= crashAfter_; }
  // The counted calls so far, each as a line ("rename N-VORK.$00 N-VORK.DAT"), in order.
  const std::vector<std::string>& calls() const { return calls_; }
  // Every distinct state a power cut at this instant may leave; the first keeps no unflushed
  // directory change, the last all of them.
  std::vector<PowerCutState> powerCutStates() const;
  // The directory changes not yet on stable storage.
  size_t unflushedChanges() const { return pending_.size(); }

  platform::FileHandle open(std::string_view name, uint8_t mode) override;
  platform::FileHandle create(std::string_view name, const platform::NewFileRights& rights = {}) override;
  bool close(platform::FileHandle handle) override;
  bool seek(platform::FileHandle handle, uint32_t position) override;
  int32_t read(platform::FileHandle handle, std::span<std::byte> buffer) override;
  int32_t write(platform::FileHandle handle, std::span<const std::byte> bytes) override;
  int64_t length(platform::FileHandle handle) override;
  bool reserve(platform::FileHandle handle, uint32_t size) override;
  bool preallocate(platform::FileHandle handle, uint32_t size) override;
  bool truncate(platform::FileHandle handle, uint32_t length) override;
  bool flush(platform::FileHandle handle) override;
  bool startFlush(platform::FileHandle handle) override;
  bool flushBehindWrites(platform::FileHandle handle) override;
  bool flushDirectory(std::string_view name) override;
  std::vector<platform::DirEntry> find(std::string_view pattern, uint8_t attributes) override;
  int remove(std::string_view name) override;
  bool setAttributes(std::string_view name, uint8_t attributes) override;
  bool rename(std::string_view from, std::string_view to) override;
  bool replace(std::string_view from, std::string_view to) override;
  bool link(std::string_view from, std::string_view to) override;
  bool fileIdentity(platform::FileHandle handle, platform::FileIdentity& identity) override;
  int nameIdentity(std::string_view name, platform::FileIdentity& identity) override;
  int lastError(platform::FileHandle handle) const override;
  bool sameFile(std::string_view first, std::string_view second) override;

 private:
  // A directory: each name and the file (an index into files_) it stands for.
  using Directory = std::map<std::string, size_t>;

  // A change of a directory, as stable storage records it.
  struct DirectoryChange {
    enum class Kind { Create, Remove, Rename, Replace, Link };
    Kind kind;
    std::string name;  // the entry created or removed, or the name renamed from
    std::string to;    // Rename, Replace, Link: the new name
    size_t file;       // the file the entry stands for
  };
  struct File {
    std::string data;     // the bytes as the inner file system holds them
    std::string durable;  // the bytes as its last successful flush left them
  };
  struct Open {
    size_t file;        // index into files_
    uint64_t position;  // where the next read or write starts
  };

  // Counts and records a call; false when the machine lost power before it (it then fails).
  bool counted(std::string line);
  // Applies a change to `directory`; false, changing nothing, when it cannot apply there.
  static bool apply(Directory& directory, const DirectoryChange& change);
  // The file of an open handle, or null.
  Open* opened(platform::FileHandle handle);
  // A name of the handle's file in the live directory, for the record of a call.
  std::string nameOf(platform::FileHandle handle) const;
  // Reads a file the model does not know yet through the inner file system and enters it under
  // `name` as on stable storage; returns its index, or nullopt when it cannot be read.
  std::optional<size_t> adopt(std::string_view name);
  // Enters `name` as on stable storage for a file the model knows already.
  void enter(std::string_view name, size_t file);

  std::vector<File> files_;
  Directory live_;                        // the directory as the inner file system holds it
  Directory durable_;                     // as its last successful flushDirectory() left it
  std::vector<DirectoryChange> pending_;  // changes since then, in order
  std::map<platform::FileHandle, Open> handles_;
  std::vector<std::string> calls_;
  int crashAfter_ = -1;  // -1: no crash planned
};

}  // namespace rozudida::testing
