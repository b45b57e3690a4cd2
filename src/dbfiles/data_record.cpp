#include "dbfiles/data_record.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

namespace rozudida::dbfiles {
namespace {

constexpr bool isKeyPadding(char c) { return c == ' ' || c == '\t' || c == '\0'; }

}  // namespace

std::string_view trimBlanksTabsAndZeros(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && isKeyPadding(text[begin])) {
    ++begin;
  }
  while (end > begin && isKeyPadding(text[end - 1])) {
    --end;
  }
  return text.substr(begin, end - begin);
}

IndexKey::IndexKey(const DataRecord& record, int32_t recordNumber) {
  const std::string_view text = trimBlanksTabsAndZeros(record.keyView());
  // A text of the field's whole width, as most are, moves as one word, not through a call to a
  // copy of any length: the index pass makes a key of every record.
  if (text.size() == kKeyTextSize) {
    std::memcpy(bytes_.data(), text.data(), kKeyTextSize);
  } else {
    std::copy(text.begin(), text.end(), bytes_.begin());
  }
  const auto n = static_cast<uint32_t>(recordNumber);
  for (size_t i = 0; i < 4; ++i) {
    bytes_[text.size() + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  }
  size_ = text.size() + 4;
}

namespace {

// The record number in the four bytes after a key text, least significant first.
uint32_t recordNumberAt(std::string_view stored, size_t at) {
  uint32_t n = 0;
  for (size_t i = 0; i < 4; ++i) {
    n |= static_cast<uint32_t>(static_cast<unsigned char>(stored[at + i])) << (8 * i);
  }
  return n;
}

// True when `stored` can be a text of `textSize` bytes (as IndexKey leaves it, trimmed), its
// record number, and blank padding.
bool splitsAt(std::string_view stored, size_t textSize) {
  if (textSize > kKeyTextSize || textSize + 4 > stored.size()) {
    return false;
  }
  const std::string_view text = stored.substr(0, textSize);
  return trimBlanksTabsAndZeros(text).size() == textSize &&
         stored.find_first_not_of(' ', textSize + 4) == std::string_view::npos;
}

}  // namespace

bool isIndexKeyOf(std::string_view stored, std::string_view text) {
  const std::string_view trimmed = trimBlanksTabsAndZeros(text);
  return stored.substr(0, trimmed.size()) == trimmed && splitsAt(stored, trimmed.size());
}

std::optional<std::string_view> indexKeyText(std::string_view stored, int32_t recordNumber) {
  // A record number whose high bytes are blanks lets one key split at more than one length.
  for (size_t size = 0; size <= kKeyTextSize; ++size) {
    if (splitsAt(stored, size) && recordNumberAt(stored, size) == static_cast<uint32_t>(recordNumber)) {
      return stored.substr(0, size);
    }
  }
  return std::nullopt;
}

int32_t dataRecordCount(int64_t length) {
  if (length < 0) {
    return -1;
  }
  const int64_t count = length / static_cast<int64_t>(kDataRecordSize);
  return count > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                     : static_cast<int32_t>(count);
}

int32_t dataRecordCount(platform::FileSystem& files, platform::FileHandle handle) {
  return dataRecordCount(files.length(handle));
}

RecordRead readDataRecordOf(platform::FileSystem& files, platform::FileHandle handle, int32_t n,
                            DataRecord& record) {
  if (n < 1 || n > kLastAddressableRecord || !files.seek(handle, dataRecordPosition(n))) {
    return RecordRead::Failed;
  }
  std::array<std::byte, kDataRecordSize> bytes;
  const int32_t got = files.read(handle, bytes);
  if (got != static_cast<int32_t>(kDataRecordSize)) {
    return got < 0 ? RecordRead::Failed : RecordRead::Ended;
  }
  record = decodeDataRecord(bytes);
  return RecordRead::Read;
}

}  // namespace rozudida::dbfiles
