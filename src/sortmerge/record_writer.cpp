#include "sortmerge/record_writer.h"

namespace rozudida::sortmerge {
namespace {

// File positions are 32-bit: a file cannot grow past this.
constexpr uint64_t kMaxFileBytes = 0xFFFFFFFFu;

}  // namespace

RecordWriter::RecordWriter(platform::FileSystem& files, platform::FileHandle handle, std::span<std::byte> block,
                           uint32_t recordLength, int64_t* count)
    : files_(files),
      handle_(handle),
      block_(block.data()),
      capacity_(block.size() / recordLength * recordLength),
      recordLength_(recordLength),
      count_(count) {}

int16_t RecordWriter::flush() {
  if (fill_ == 0) return kStatusOk;
  int16_t status = writeBytes(std::span<const std::byte>(block_, fill_));
  if (status == kStatusOk) fill_ = 0;
  return status;
}

int16_t RecordWriter::writeRecords(std::span<const std::byte> records) {
  *count_ += static_cast<int64_t>(records.size() / recordLength_);
  return records.empty() ? kStatusOk : writeBytes(records);
}

int16_t RecordWriter::writeBytes(std::span<const std::byte> bytes) {
  if (written_ + bytes.size() > kMaxFileBytes) return kStatusWriteFailed;
  int32_t stored = files_.write(handle_, bytes);
  if (stored < 0) return kStatusWriteFailed;
  if (static_cast<size_t>(stored) < bytes.size()) return kStatusDiskFull;
  written_ += bytes.size();
  return kStatusOk;
}

}  // namespace rozudida::sortmerge
