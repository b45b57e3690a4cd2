// A FileSystem decorator that logs where each write lands, for tests of the order of writes.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/file_system.h"
#include "platform/forwarding_file_system.h"

namespace rozudida::btree::testing {

class WriteLog final : public platform::ForwardingFileSystem {
 public:
  explicit WriteLog(platform::FileSystem& inner) : ForwardingFileSystem(inner) {}

  // Positions of the writes so far, in order (0 is the header).
  const std::vector<uint32_t>& writes() const { return writes_; }
  int reads() const { return reads_; }
  // Writes that began past the file's end, leaving a gap before them.
  int gaps() const { return gaps_; }
  void clear() {
    writes_.clear();
    reads_ = 0;
    gaps_ = 0;
  }

  bool seek(platform::FileHandle h, uint32_t position) override {
    positions_[h] = position;
    return inner().seek(h, position);
  }
  int32_t read(platform::FileHandle h, std::span<std::byte> buffer) override {
    ++reads_;
    const int32_t got = inner().read(h, buffer);
    positions_[h] += static_cast<uint32_t>(got > 0 ? got : 0);
    return got;
  }
  int32_t write(platform::FileHandle h, std::span<const std::byte> bytes) override {
    writes_.push_back(positions_[h]);
    if (positions_[h] > inner().length(h)) {
      ++gaps_;
    }
    const int32_t put = inner().write(h, bytes);
    positions_[h] += static_cast<uint32_t>(put > 0 ? put : 0);
    return put;
  }

 private:
  std::map<platform::FileHandle, uint32_t> positions_;
  std::vector<uint32_t> writes_;
  int reads_ = 0;
  int gaps_ = 0;
};

}  // namespace rozudida::btree::testing
