// Buffered writing of whole records to an open file: records are gathered in a caller-owned block
// and handed to the file system a block at a time, so a write costs one call per block.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/file_system.h"
#include "sortmerge/record_layout.h"
#include "sortmerge/sort_merge.h"

namespace rozudida::sortmerge {

// The status of a file call on `handle` (kNoFile: an open or create) that failed: NoMemory when the
// host had no memory for it (the file layer's buffers and mappings are memory like the engine's
// own), else `failure`.
inline SortStatus fileFailure(platform::FileSystem& files, platform::FileHandle handle, SortStatus failure) {
  return files.lastError(handle) == ENOMEM ? SortStatus::NoMemory : failure;
}

class RecordWriter {
 public:
  // `block` must hold at least one record; only whole records of it are used. Every appended record
  // adds one to `*count`. Once `*cancel` (may be null) is raised, every block write fails with
  // Cancelled instead: each merge and each load writes through a writer, so that stops them all.
  RecordWriter(platform::FileSystem& files, platform::FileHandle handle, std::span<std::byte> block,
               uint32_t recordLength, int64_t* count, const std::atomic<bool>* cancel = nullptr);

  // Appends one record; Ok, DiskFull or WriteFailed (from the block it flushed).
  SortStatus append(const std::byte* record) {
    if (fill_ + recordLength_ > capacity_) {
      SortStatus status = flush();
      if (status != SortStatus::Ok) {
        return status;
      }
    }
    copyRecord(block_ + fill_, record, recordLength_);
    fill_ += recordLength_;
    ++*count_;
    return SortStatus::Ok;
  }

  // For a caller that copies records into the block itself: the free room after the records
  // gathered so far (whole records; empty when the block is full)...
  std::span<std::byte> room() { return {block_ + fill_, capacity_ - fill_}; }
  // ...and then how many records it copied there, from the start of that room. A full block is
  // flushed by the caller.
  void commit(size_t records) {
    fill_ += records * recordLength_;
    *count_ += static_cast<int64_t>(records);
  }

  uint32_t recordLength() const { return recordLength_; }

  // Writes what the block holds. A write that stores fewer bytes than given means a full disk.
  // Cancelled once the cancel flag is up.
  SortStatus flush();

  // Writes whole records gathered in a block of the caller's, after those flushed so far (the
  // writer's own block must be empty), counting them as a flush of the own block would.
  SortStatus writeRecords(std::span<const std::byte> records);

 private:
  SortStatus writeBytes(std::span<const std::byte> bytes);

  platform::FileSystem& files_;
  platform::FileHandle handle_;      // the open file written to
  std::byte* block_;                 // the gathering block
  size_t capacity_;                  // whole-record bytes of the block
  size_t fill_ = 0;                  // bytes gathered and not yet written
  uint64_t written_ = 0;             // bytes the file holds from this writer
  uint32_t recordLength_;            // bytes of one record
  int64_t* count_;                   // the engine's count of records written
  const std::atomic<bool>* cancel_;  // the engine's cancel flag, or null
};

// Appends records to a writer's block through pointers of its own and tells the writer of them
// once a block: the writer's fields, updated per record, would have to be reloaded after every
// copy, since record bytes may alias anything. Called as emit(number, record) by the merges of
// stretches; finish() hands the writer the records of the last, partly filled block.
class BlockAppender {
 public:
  explicit BlockAppender(RecordWriter& out) : out_(out) { take(); }

  SortStatus operator()(uint32_t /*number*/, const std::byte* record) {
    if (to_ == end_) {
      out_.commit(room_.size() / length_);
      SortStatus status = out_.flush();
      if (status != SortStatus::Ok) {
        return status;
      }
      take();
    }
    copyRecord(to_, record, length_);
    to_ += length_;
    return SortStatus::Ok;
  }

  void finish() {
    out_.commit(static_cast<size_t>(to_ - room_.data()) / length_);
    take();
  }

 private:
  void take() {
    room_ = out_.room();
    to_ = room_.data();
    end_ = to_ + room_.size();
  }

  RecordWriter& out_;
  uint32_t length_ = out_.recordLength();
  std::span<std::byte> room_;  // the writer's free room when it was last taken
  std::byte* to_ = nullptr;    // where the next record goes
  std::byte* end_ = nullptr;   // end of the room
};

}  // namespace rozudida::sortmerge
