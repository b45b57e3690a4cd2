// One record of a data file (VORK.DAT, the added database, N-VORK.DAT).
//
// A data file is records back to back from byte 0, no header, no trailer, no separators. Record
// numbers start at 1; record n occupies bytes (n - 1) * 38 to n * 38 - 1. The record count is the
// file length divided by 38, rounded down: bytes after the last whole record are not a record and
// are never read.
//
// Record layout (offsets 0-based, bytes 1-based in parentheses):
//
//   offset  size  field      meaning
//   ------  ----  ---------  ---------------------------------------------------------------
//        0     4  headBytes  (1-4)   carried unchanged; not interpreted here
//        4     8  keyText    (5-12)  the ordering key; "00000000" marks a record without a key
//       12    12  nameText   (13-24) the record's name, shown on the status panel
//       24    14  tailBytes  (25-38) carried unchanged; not interpreted here
//
// keyText and nameText are fixed-width 8-bit fields without length or terminator; every byte is
// kept as it is (a zero byte is a zero byte).
//
// The index over a data file holds one key per record: the record's key text without leading and
// trailing blanks, tabs and zero bytes, then the record number as 4 bytes least significant first
// (IndexKey below; 4 to 12 bytes). Equal key texts therefore order by those bytes, so record 256
// sorts before record 1.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "platform/file_system.h"

namespace rozudida::dbfiles {

inline constexpr size_t kHeadBytesSize = 4;
inline constexpr size_t kKeyTextSize = 8;
inline constexpr size_t kNameTextSize = 12;
inline constexpr size_t kTailBytesSize = 14;
inline constexpr size_t kDataRecordSize = kHeadBytesSize + kKeyTextSize + kNameTextSize + kTailBytesSize;
static_assert(kDataRecordSize == 38);

// The key text of a record that has no key.
inline constexpr std::string_view kNoKeyMarker = "00000000";

struct DataRecord {
  std::array<uint8_t, kHeadBytesSize> headBytes{};  // bytes 1-4, opaque
  std::array<char, kKeyTextSize> keyText{};         // bytes 5-12
  std::array<char, kNameTextSize> nameText{};       // bytes 13-24
  std::array<uint8_t, kTailBytesSize> tailBytes{};  // bytes 25-38, opaque

  std::string_view keyView() const { return {keyText.data(), keyText.size()}; }
  std::string_view nameView() const { return {nameText.data(), nameText.size()}; }
  // True unless keyText is exactly the no-key marker.
  bool hasKey() const { return keyView() != kNoKeyMarker; }

  friend bool operator==(const DataRecord&, const DataRecord&) = default;
};

// The text without leading and trailing blanks, tabs and zero bytes: the padding a key text may
// carry. A view into the argument, so it costs no allocation (the index pass trims every record).
std::string_view trimBlanksTabsAndZeros(std::string_view text);

// Bytes of the longest index key: all of the key text and the record number.
inline constexpr size_t kIndexKeyMaxSize = kKeyTextSize + 4;

// The index key of record n (see above). Held in place, without allocation.
class IndexKey {
 public:
  IndexKey(const DataRecord& record, int32_t recordNumber);
  std::string_view view() const { return {bytes_.data(), size_}; }

 private:
  std::array<char, kIndexKeyMaxSize> bytes_{};
  size_t size_ = 0;
};

// Whether `stored`, a key as an index of key length `stored.size()` holds it (an IndexKey padded
// with blanks, or cut), is the key of a record whose key text trims to `text`: `text`, then four
// bytes of a record number, then blanks only. `text` is trimmed as IndexKey trims.
bool isIndexKeyOf(std::string_view stored, std::string_view text);

// The key text of record `recordNumber` when `stored` is its key (see isIndexKeyOf()): a view
// into `stored`; nullopt for bytes that are no key of that record.
std::optional<std::string_view> indexKeyText(std::string_view stored, int32_t recordNumber);

// The fields lie in the record's byte order with nothing between them, so one copy moves them
// all: four copies of their own load across the stores of the read that just filled the bytes,
// which the processor cannot forward, and cost more than the read. Inline, so that a record taken
// from a buffer is one copy, not two through a returned temporary.
static_assert(std::is_trivially_copyable_v<DataRecord> && std::is_standard_layout_v<DataRecord>);
static_assert(sizeof(DataRecord) == kDataRecordSize && offsetof(DataRecord, headBytes) == 0 &&
              offsetof(DataRecord, keyText) == kHeadBytesSize &&
              offsetof(DataRecord, nameText) == kHeadBytesSize + kKeyTextSize &&
              offsetof(DataRecord, tailBytes) == kHeadBytesSize + kKeyTextSize + kNameTextSize);

// Decodes one record from exactly kDataRecordSize bytes.
inline void decodeDataRecord(std::span<const std::byte, kDataRecordSize> bytes, DataRecord& record) {
  std::memcpy(&record, bytes.data(), kDataRecordSize);
}
inline DataRecord decodeDataRecord(std::span<const std::byte, kDataRecordSize> bytes) {
  DataRecord record;
  decodeDataRecord(bytes, record);
  return record;
}

// Encodes one record into exactly kDataRecordSize bytes.
inline void encodeDataRecord(const DataRecord& record, std::span<std::byte, kDataRecordSize> bytes) {
  std::memcpy(bytes.data(), &record, kDataRecordSize);
}

// Whole records in a data file of `length` bytes (rounded down); -1 for a negative length (a
// failed length query). Clamped to the largest 32-bit count.
int32_t dataRecordCount(int64_t length);

// Record count of an open data file; -1 when its length cannot be had.
int32_t dataRecordCount(platform::FileSystem& files, platform::FileHandle handle);

// Positions in a data file are 32-bit, so no record may start at or beyond 2^32 - 38.
inline constexpr int64_t kLastAddressableRecord =
    (int64_t{UINT32_MAX} + 1) / static_cast<int64_t>(kDataRecordSize);

// Where record n (1-based, 1..kLastAddressableRecord) starts in a data file.
inline uint32_t dataRecordPosition(int32_t n) {
  return static_cast<uint32_t>((int64_t{n} - 1) * static_cast<int64_t>(kDataRecordSize));
}

// How a read of one record went.
enum class RecordRead : uint8_t {
  Read,    // the record is had
  Ended,   // the read gave fewer than kDataRecordSize bytes, no call failing: the file ends there
  Failed,  // n is out of 1..2^32/38, or the file could not be positioned or read (lastError says why)
};

// Reads record n (1-based) of an open data file.
RecordRead readDataRecordOf(platform::FileSystem& files, platform::FileHandle handle, int32_t n,
                            DataRecord& record);

// The same; false unless the record is had.
inline bool readDataRecord(platform::FileSystem& files, platform::FileHandle handle, int32_t n,
                           DataRecord& record) {
  return readDataRecordOf(files, handle, n, record) == RecordRead::Read;
}

}  // namespace rozudida::dbfiles
