// The records of an open data file read in order, many whole records a read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "dbfiles/data_record.h"
#include "platform/file_system.h"

namespace rozudida::dbfiles {

// Reads a data file's records into a buffer the caller owns, as many whole records a read as it
// holds, and takes record n from there: for a pass that asks for the records one after another.
// A record taken from the buffer is what the file held when its read ran.
//
// Whatever the reads ahead meet, record n is had or not had as readDataRecord() would have it at
// that moment: where a read of the records from n on fails or ends before record n, those records
// are read one at a time, so that a failure is that of the first record that cannot be read and
// the file's lastError() says why, as after readDataRecord().
class RecordBlocks {
 public:
  // Nothing is read beyond record `last` (the count of records the pass takes). A buffer of fewer
  // than two records' bytes reads each record on its own.
  RecordBlocks(platform::FileSystem& files, platform::FileHandle handle, int32_t last,
               std::span<std::byte> buffer);

  // Record n (1-based); false as readDataRecord() is, and then ended() says how. Inline where the
  // buffer holds it: the index pass takes every record through here.
  bool read(int32_t n, DataRecord& record) {
    if (n >= first_ && n - first_ < held_) {
      decodeDataRecord(std::span<const std::byte, kDataRecordSize>(
                           buffer_.data() + size_t(n - first_) * kDataRecordSize, kDataRecordSize),
                       record);
      return true;
    }
    return readBeyond(n, record);
  }

  // After read() gave false: true when the file ended before the record's end (the read gave
  // fewer bytes, no call failing), false when a call failed (the file's lastError() says why).
  bool ended() const { return ended_; }

 private:
  // read() of a record the buffer does not hold.
  bool readBeyond(int32_t n, DataRecord& record);
  // readDataRecord(), keeping how it went.
  bool readOne(int32_t n, DataRecord& record);

  platform::FileSystem& files_;
  platform::FileHandle handle_;
  int32_t last_;
  std::span<std::byte> buffer_;
  int32_t capacity_;      // whole records the buffer holds
  int32_t first_ = 0;     // the record at the buffer's start
  int32_t held_ = 0;      // records in the buffer from first_ on
  int32_t singleTo_ = 0;  // records below this one are read one at a time
  bool ended_ = false;
};

}  // namespace rozudida::dbfiles
