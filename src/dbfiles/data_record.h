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
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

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

// Decodes one record from exactly kDataRecordSize bytes.
DataRecord decodeDataRecord(std::span<const std::byte, kDataRecordSize> bytes);

// Encodes one record into exactly kDataRecordSize bytes.
void encodeDataRecord(const DataRecord& record, std::span<std::byte, kDataRecordSize> bytes);

// Whole records in a data file of `length` bytes (rounded down); -1 for a negative length (a
// failed length query). Clamped to the largest 32-bit count.
int32_t dataRecordCount(int64_t length);

// Record count of an open data file; -1 when its length cannot be had.
int32_t dataRecordCount(platform::FileSystem& files, platform::FileHandle handle);

// Reads record n (1-based) of an open data file. False when n is out of 1..2^32/38, the file
// cannot be positioned or read, or fewer than kDataRecordSize bytes are there.
bool readDataRecord(platform::FileSystem& files, platform::FileHandle handle, int32_t n,
                    DataRecord& record);

}  // namespace rozudida::dbfiles
