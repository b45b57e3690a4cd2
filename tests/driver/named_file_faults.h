// A FileSystem decorator that fails chosen operations on one named file only, so a test can break
// the index file or N-VORK.DAT without depending on how many calls the sort engine makes.
#pragma once

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "faulty_file_system.h"
#include "platform/file_system.h"
#include "platform/forwarding_file_system.h"

namespace rozudida::driver {

class NamedFileFaults final : public platform::ForwardingFileSystem {
 public:
  NamedFileFaults(platform::FileSystem& inner, std::string_view name)
      : ForwardingFileSystem(inner), name_(name) {}

  // The n-th call (1-based, counted from now) of op on the named file fails. Open, Create, Find,
  // Remove, Replace and FlushDirectory count the calls that name it; the others the calls on its
  // handles. Once it failed, lastError() gives `error` (0: the inner file system's) for the file's
  // handles (a closed one's too), for kNoFile after a call by name, and lastFindError() after a
  // Find, as the host's would.
  void failAt(testing::FileOp op, int n, int error = 0) {
    failOp_ = op;
    failAt_ = n;
    failError_ = error;
    failed_ = false;
    calls_ = {};
  }
  // From now on every read of the named file whose bytes include `position` fails, whichever call
  // it is and however many bytes it asks for, as on a disk with a bad sector there; lastError()
  // of the file then gives `error` (0: the inner file system's).
  void failReadsOf(uint32_t position, int error = 0) {
    badPosition_ = position;
    badError_ = error;
  }
  // From now on the named file cannot grow past `bytes` bytes, as under a file-size limit: a write
  // that would reach beyond stores what lies below the limit and fails.
  void limitSize(uint32_t bytes) { sizeLimit_ = bytes; }
  // Calls of op on the named file so far, counted as failAt() counts them.
  int calls(testing::FileOp op) const { return calls_[static_cast<size_t>(op)]; }

  platform::FileHandle open(std::string_view name, uint8_t mode) override {
    if (isTarget(name) && fails(testing::FileOp::Open)) {
      return platform::kNoFile;
    }
    return track(name, inner().open(name, mode));
  }
  platform::FileHandle create(std::string_view name, const platform::NewFileRights& rights = {}) override {
    if (isTarget(name) && fails(testing::FileOp::Create)) {
      return platform::kNoFile;
    }
    return track(name, inner().create(name, rights));
  }
  bool close(platform::FileHandle h) override {
    const bool target = handles_.erase(h) > 0;
    const bool closed = inner().close(h);
    if (closed && target && fails(testing::FileOp::Close)) {
      closeFailed_ = h;
      return false;
    }
    return closed;
  }
  bool seek(platform::FileHandle h, uint32_t position) override {
    positions_[h] = position;
    return !(onTarget(h) && fails(testing::FileOp::Seek)) && inner().seek(h, position);
  }
  int32_t read(platform::FileHandle h, std::span<std::byte> b) override {
    const uint64_t at = positions_[h];
    if (onTarget(h) && at <= badPosition_ && badPosition_ < at + b.size()) {
      readFailed_ = true;
      return -1;
    }
    const int32_t got = onTarget(h) && fails(testing::FileOp::Read) ? -1 : inner().read(h, b);
    positions_[h] += static_cast<uint32_t>(std::max(got, 0));
    return got;
  }
  int32_t write(platform::FileHandle h, std::span<const std::byte> b) override {
    if (onTarget(h) && fails(testing::FileOp::Write)) {
      return -1;
    }
    const uint64_t at = positions_[h];
    if (onTarget(h) && at + b.size() > sizeLimit_) {
      if (at < sizeLimit_) {
        (void)inner().write(h, b.first(static_cast<size_t>(sizeLimit_ - at)));
      }
      return -1;
    }
    const int32_t put = inner().write(h, b);
    positions_[h] += static_cast<uint32_t>(std::max(put, 0));
    return put;
  }
  int64_t length(platform::FileHandle h) override {
    return onTarget(h) && fails(testing::FileOp::Length) ? -1 : inner().length(h);
  }
  bool reserve(platform::FileHandle h, uint32_t size) override {
    return !(onTarget(h) && fails(testing::FileOp::Reserve)) && inner().reserve(h, size);
  }
  bool preallocate(platform::FileHandle h, uint32_t size) override {
    return !(onTarget(h) && fails(testing::FileOp::Preallocate)) && inner().preallocate(h, size);
  }
  bool truncate(platform::FileHandle h, uint32_t length) override {
    return !(onTarget(h) && fails(testing::FileOp::Truncate)) && inner().truncate(h, length);
  }
  // A failed flush stays failed for the file, as the host's does.
  bool flush(platform::FileHandle h) override {
    flushFailed_ = flushFailed_ || (onTarget(h) && fails(testing::FileOp::Flush));
    return !(onTarget(h) && flushFailed_) && inner().flush(h);
  }
  bool flushDirectory(std::string_view name) override {
    return !(isTarget(name) && fails(testing::FileOp::FlushDirectory)) && inner().flushDirectory(name);
  }
  int remove(std::string_view name) override {
    return isTarget(name) && fails(testing::FileOp::Remove) ? 5 : inner().remove(name);
  }
  std::vector<platform::DirEntry> find(std::string_view pattern, uint8_t attributes) override {
    findFailed_ = isTarget(pattern) && fails(testing::FileOp::Find);
    return findFailed_ ? std::vector<platform::DirEntry>{} : inner().find(pattern, attributes);
  }
  int lastFindError() const override { return findFailed_ ? failError_ : inner().lastFindError(); }
  bool replace(std::string_view from, std::string_view to) override {
    return !(isTarget(to) && fails(testing::FileOp::Replace)) && inner().replace(from, to);
  }
  int lastError(platform::FileHandle h) const override {
    if (onTarget(h) && readFailed_ && badError_ != 0) {
      return badError_;
    }
    const bool byName = failOp_ == testing::FileOp::Replace || failOp_ == testing::FileOp::FlushDirectory ||
                        failOp_ == testing::FileOp::Remove;
    if (failed_ && failError_ != 0 && (byName ? h == platform::kNoFile : onTarget(h) || h == closeFailed_)) {
      return failError_;
    }
    return inner().lastError(h);
  }

 private:
  bool isTarget(std::string_view name) const {
    if (name.size() != name_.size()) {
      return false;
    }
    for (size_t i = 0; i < name.size(); ++i) {
      if (std::toupper(static_cast<unsigned char>(name[i])) !=
          std::toupper(static_cast<unsigned char>(name_[i]))) {
        return false;
      }
    }
    return true;
  }
  bool onTarget(platform::FileHandle h) const { return handles_.count(h) > 0; }
  platform::FileHandle track(std::string_view name, platform::FileHandle h) {
    if (h == closeFailed_) {
      closeFailed_ = platform::kNoFile;  // the number stands for another file now
    }
    if (h != platform::kNoFile && isTarget(name)) {
      handles_.insert(h);
    }
    return h;
  }
  bool fails(testing::FileOp op) {
    const bool fail = ++calls_[static_cast<size_t>(op)] == failAt_ && op == failOp_;
    failed_ = failed_ || fail;
    return fail;
  }

  std::string name_;
  std::set<platform::FileHandle> handles_;
  testing::FileOp failOp_ = testing::FileOp::kCount;
  int failAt_ = 0;
  int failError_ = 0;
  bool failed_ = false;                                   // the planned call has failed
  platform::FileHandle closeFailed_ = platform::kNoFile;  // the handle whose close was the planned failure
  bool findFailed_ = false;                               // the last find was the planned failure
  uint64_t sizeLimit_ = UINT64_MAX;
  bool flushFailed_ = false;
  uint64_t badPosition_ = UINT64_MAX;  // reads that include this byte fail
  int badError_ = 0;
  bool readFailed_ = false;
  std::map<platform::FileHandle, uint32_t> positions_;  // where each handle's next read or write starts
  std::array<int, static_cast<size_t>(testing::FileOp::kCount)> calls_{};
};

}  // namespace rozudida::driver
