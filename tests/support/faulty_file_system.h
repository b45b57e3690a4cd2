// A FileSystem decorator that fails chosen calls, so tests can see what survives a fault.
//
// Calls are counted per operation from construction (or the last clearFaults()); a planned fault
// makes the n-th call of its kind fail the way the host would report it: kNoFile, false, -1, an
// empty list, or error code 5, without reaching the inner file system.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/file_system.h"
#include "platform/forwarding_file_system.h"

namespace rozudida::testing {

enum class FileOp {
  Open,
  Create,
  Close,
  Seek,
  Read,
  Write,
  Length,
  Reserve,
  Find,
  Remove,
  SetAttributes,
  Rename,
  Replace,
  Preallocate,
  Flush,
  FlushDirectory,
  StartFlush,
  Truncate,
  Link,
  kCount
};

class FaultyFileSystem final : public platform::ForwardingFileSystem {
 public:
  explicit FaultyFileSystem(platform::FileSystem& inner) : ForwardingFileSystem(inner) {}

  // The n-th call (1-based, counted from now) of `op` fails.
  void failAt(FileOp op, int n);
  // The n-th call (1-based, counted from now) among all calls of the given kinds fails.
  void failAtNth(int n, std::initializer_list<FileOp> ops);
  // From the n-th write on (1-based, counted from now), writes store at most `bytes` bytes, as a
  // full disk does.
  void shortWriteAt(int n, int32_t bytes);
  // The n-th read (1-based, counted from now) gives at most `bytes` bytes of what is asked: 0 is
  // an empty read, as at the end of the file, made without reaching the inner file system; more
  // is a short count, as some file systems give.
  void shortReadAt(int n, int32_t bytes);
  // Calls of `op` so far (since construction or clearFaults()).
  int count(FileOp op) const { return counts_[static_cast<size_t>(op)]; }
  // Calls of any of `ops` so far.
  int count(std::initializer_list<FileOp> ops) const;
  // Forgets every planned fault and resets the counts.
  void clearFaults();

  platform::FileHandle open(std::string_view name, uint8_t mode) override;
  platform::FileHandle create(std::string_view name, const platform::NewFileRights& rights = {}) override;
  bool close(platform::FileHandle handle) override;
  bool seek(platform::FileHandle handle, uint32_t position) override;
  int32_t read(platform::FileHandle handle, std::span<std::byte> buffer) override;
  int32_t write(platform::FileHandle handle, std::span<const std::byte> bytes) override;
  int64_t length(platform::FileHandle handle) override;
  bool reserve(platform::FileHandle handle, uint32_t size) override;
  bool preallocate(platform::FileHandle handle, uint32_t size) override;
  bool flush(platform::FileHandle handle) override;
  bool startFlush(platform::FileHandle handle) override;
  bool truncate(platform::FileHandle handle, uint32_t length) override;
  bool flushDirectory(std::string_view name) override;
  std::vector<platform::DirEntry> find(std::string_view pattern, uint8_t attributes) override;
  int remove(std::string_view name) override;
  bool setAttributes(std::string_view name, uint8_t attributes) override;
  bool rename(std::string_view from, std::string_view to) override;
  bool replace(std::string_view from, std::string_view to) override;
  bool link(std::string_view from, std::string_view to) override;

 private:
  // Counts one call of `op`; true when it is planned to fail.
  bool fails(FileOp op);

  struct GroupFault {
    uint32_t mask;  // bit per FileOp
    int remaining;  // calls of the group until the failing one
  };

  std::array<int, static_cast<size_t>(FileOp::kCount)> counts_{};
  std::vector<std::pair<FileOp, int>> faults_;  // (op, 1-based call number of that op)
  std::vector<GroupFault> groupFaults_;
  int shortWriteFrom_ = 0;  // 0: none; else the write count from which writes are short
  int32_t shortWriteBytes_ = 0;
  int shortReadAt_ = 0;  // 0: none; else the read count of the one short read
  int32_t shortReadBytes_ = 0;
};

}  // namespace rozudida::testing
