/*
 * The writer's own block in flush() and a caller's block in writeRecords() both go through
 * writeBytes(), which checks the cancel flag and the size limit before touching the file.
 */
#include "sortmerge/record_writer.h"

namespace rozudida::sortmerge {
namespace {

// File positions are 32-bit: a file cannot grow past this.
constexpr uint64_t kMaxFileBytes = 0xFFFFFFFFu;

}  // namespace

// Capacity is rounded down to whole records: a 1000-byte block with 300-byte records uses 900.
RecordWriter::RecordWriter(platform::FileSystem& files, platform::FileHandle handle,
                           std::span<std::byte> block, uint32_t recordLength, int64_t* count,
                           const std::atomic<bool>* cancel)
    : files_(files),
      handle_(handle),
      block_(block.data()),
      capacity_(block.size() / recordLength * recordLength),
      recordLength_(recordLength),
      count_(count),
      cancel_(cancel) {}

SortStatus RecordWriter::flush() {
  if (fill_ == 0) {
    return SortStatus::Ok;
  }
  SortStatus status = writeBytes(std::span<const std::byte>(block_, fill_));
  // After a failure fill_ still covers the records, so they stay in the block.
  if (status == SortStatus::Ok) {
    fill_ = 0;
  }
  return status;
}

// Records are counted before the write, so a failed write has counted them too, as with append().
SortStatus RecordWriter::writeRecords(std::span<const std::byte> records) {
  *count_ += static_cast<int64_t>(records.size() / recordLength_);
  return records.empty() ? SortStatus::Ok : writeBytes(records);
}

SortStatus RecordWriter::writeBytes(std::span<const std::byte> bytes) {
  if (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed)) {
    return SortStatus::Cancelled;
  }
  // The sum is 64-bit and cannot wrap here; exactly 0xFFFFFFFF bytes still pass.
  if (written_ + bytes.size() > kMaxFileBytes) {
    return SortStatus::WriteFailed;
  }
  int32_t stored = files_.write(handle_, bytes);
  if (stored < 0) {
    return fileFailure(files_, handle_, SortStatus::WriteFailed);
  }
  if (static_cast<size_t>(stored) < bytes.size()) {
    return SortStatus::DiskFull;
  }
  written_ += bytes.size();
  return SortStatus::Ok;
}

}  // namespace rozudida::sortmerge
