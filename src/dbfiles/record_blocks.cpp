#include "dbfiles/record_blocks.h"

#include <algorithm>
#include <limits>

namespace rozudida::dbfiles {

RecordBlocks::RecordBlocks(platform::FileSystem& files, platform::FileHandle handle, int32_t last,
                           std::span<std::byte> buffer)
    : files_(files),
      handle_(handle),
      // No read ahead reaches past the records a 32-bit position can name.
      last_(static_cast<int32_t>(std::min<int64_t>(last, kLastAddressableRecord))),
      buffer_(buffer),
      capacity_(static_cast<int32_t>(
          std::min<size_t>(buffer.size() / kDataRecordSize, std::numeric_limits<int32_t>::max()))) {}

bool RecordBlocks::readBeyond(int32_t n, DataRecord& record) {
  held_ = 0;
  if (capacity_ < 2 || n < 1 || n > last_ || n < singleTo_) {
    return readOne(n, record);
  }
  const int32_t wanted = std::min(capacity_, last_ - n + 1);
  const uint32_t position = dataRecordPosition(n);
  const int32_t got = files_.seek(handle_, position)
                          ? files_.read(handle_, buffer_.first(static_cast<size_t>(wanted) * kDataRecordSize))
                          : -1;
  if (got < static_cast<int32_t>(kDataRecordSize)) {
    // Failed or cut short before record n: the records asked for are read one by one, which finds
    // the first that cannot be had.
    singleTo_ = n + wanted;
    return readOne(n, record);
  }
  first_ = n;
  held_ = got / static_cast<int32_t>(kDataRecordSize);
  return read(n, record);
}

bool RecordBlocks::readOne(int32_t n, DataRecord& record) {
  const RecordRead got = readDataRecordOf(files_, handle_, n, record);
  ended_ = got == RecordRead::Ended;
  return got == RecordRead::Read;
}

}  // namespace rozudida::dbfiles
