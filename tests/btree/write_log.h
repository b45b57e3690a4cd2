// A FileSystem decorator that logs where each write lands, for tests of the order of writes.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/file_system.h"

namespace rozudida::btree::testing {

class WriteLog final : public platform::FileSystem {
 public:
  explicit WriteLog(platform::FileSystem& inner) : inner_(inner) {}

  // Positions of the writes so far, in order (0 is the header).
  const std::vector<uint32_t>& writes() const { return writes_; }
  int reads() const { return reads_; }
  void clear() {
    writes_.clear();
    reads_ = 0;
  }

  platform::FileHandle open(std::string_view name, uint8_t mode) override { return inner_.open(name, mode); }
  platform::FileHandle create(std::string_view name) override { return inner_.create(name); }
  bool close(platform::FileHandle h) override { return inner_.close(h); }
  bool seek(platform::FileHandle h, uint32_t position) override {
    positions_[h] = position;
    return inner_.seek(h, position);
  }
  int32_t read(platform::FileHandle h, std::span<std::byte> buffer) override {
    ++reads_;
    const int32_t got = inner_.read(h, buffer);
    positions_[h] += static_cast<uint32_t>(got > 0 ? got : 0);
    return got;
  }
  int32_t write(platform::FileHandle h, std::span<const std::byte> bytes) override {
    writes_.push_back(positions_[h]);
    const int32_t put = inner_.write(h, bytes);
    positions_[h] += static_cast<uint32_t>(put > 0 ? put : 0);
    return put;
  }
  int64_t length(platform::FileHandle h) override { return inner_.length(h); }
  bool reserve(platform::FileHandle h, uint32_t size) override { return inner_.reserve(h, size); }
  bool flush(platform::FileHandle h) override { return inner_.flush(h); }
  bool flushDirectory(std::string_view name) override { return inner_.flushDirectory(name); }
  std::vector<platform::DirEntry> find(std::string_view pattern, uint8_t attributes) override {
    return inner_.find(pattern, attributes);
  }
  int remove(std::string_view name) override { return inner_.remove(name); }
  bool setAttributes(std::string_view name, uint8_t attributes) override {
    return inner_.setAttributes(name, attributes);
  }
  bool rename(std::string_view from, std::string_view to) override { return inner_.rename(from, to); }
  int majorVersion() const override { return inner_.majorVersion(); }

 private:
  platform::FileSystem& inner_;
  std::map<platform::FileHandle, uint32_t> positions_;
  std::vector<uint32_t> writes_;
  int reads_ = 0;
};

}  // namespace rozudida::btree::testing
