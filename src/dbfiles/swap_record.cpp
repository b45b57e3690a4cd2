/*
 * Turns a SwapRecord into its fixed 148 bytes and back, and makes and parses the numbered names of
 * backups. Encoder and decoder share the offsets below, so a change of layout moves both together.
 * The encoder computes the checksum once the other fields are in place; the decoder checks length,
 * magic, checksum and version, in that order, before it takes any field into a record. No file is
 * touched here.
 */
#include "dbfiles/swap_record.h"

#include <cstring>

#include "dbfiles/index_layout.h"
#include "platform/dos_names.h"

namespace rozudida::dbfiles {
namespace {

constexpr std::string_view kMagic = "VORKSWAP";
constexpr size_t kVersionOffset = 8;
constexpr size_t kFlagsOffset = 10;
constexpr size_t kBackupNumberOffset = 12;
constexpr size_t kSlotsOffset = kSwapHeaderSize;
// 16 + 4 * 32 = 144: the checksum follows the last slot.
constexpr size_t kChecksumOffset = kSlotsOffset + kSwapFileCount * kSwapSlotSize;
constexpr uint16_t kCurrentIndexFlag = 0x0001;

uint64_t loadU64(const std::byte* at) { return uint64_t{loadU32(at)} | (uint64_t{loadU32(at + 4)} << 32); }

void storeU64(std::byte* at, uint64_t value) {
  storeU32(at, static_cast<uint32_t>(value));
  storeU32(at + 4, static_cast<uint32_t>(value >> 32));
}

// FNV-1a: a few lines, and enough to tell a record from other bytes under its name.
uint32_t checksum(std::span<const std::byte> bytes) {
  uint32_t hash = 2166136261u;
  for (const std::byte b : bytes) {
    hash = (hash ^ std::to_integer<uint32_t>(b)) * 16777619u;
  }
  return hash;
}

}  // namespace

std::string backupName(std::string_view name, uint32_t number) {
  return std::string(name) + ".~" + std::to_string(number) + "~";
}

uint32_t backupNumberOf(std::string_view name, std::string_view of) {
  // "OF.~N~": N decimal digits without a leading zero, small enough for 32 bits.
  if (name.size() < of.size() + 4 || !platform::equalsIgnoringCase(name.substr(0, of.size()), of)) {
    return 0;
  }
  // At least four characters after the size check above, so the subtraction below cannot wrap.
  const std::string_view tail = name.substr(of.size());
  if (tail.substr(0, 2) != ".~" || tail.back() != '~') {
    return 0;
  }
  // For ".~12~" the size is 5, so 5 - 3 = 2 characters are taken from offset 2: "12".
  const std::string_view digits = tail.substr(2, tail.size() - 3);
  // Nine digits reach at most 999999999, so the sum below cannot overflow. With leading zeros
  // refused, 0 is left to mean no backup.
  if (digits.empty() || digits.size() > 9 || digits.front() == '0') {
    return 0;
  }
  uint32_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      return 0;
    }
    number = number * 10 + static_cast<uint32_t>(c - '0');
  }
  return number;
}

std::array<std::byte, kSwapRecordSize> encodeSwapRecord(const SwapRecord& record) {
  // Zeroed first: the names are copied without their padding, and decodeSwapRecord() compares all
  // 16 bytes of each.
  std::array<std::byte, kSwapRecordSize> bytes{};
  std::memcpy(bytes.data(), kMagic.data(), kMagic.size());
  storeU16(bytes.data() + kVersionOffset, kSwapRecordVersion);
  storeU16(bytes.data() + kFlagsOffset, record.currentIndex ? kCurrentIndexFlag : 0);
  storeU32(bytes.data() + kBackupNumberOffset, record.backupNumber);
  for (size_t i = 0; i < kSwapFileCount; ++i) {
    std::byte* slot = bytes.data() + kSlotsOffset + i * kSwapSlotSize;
    storeU64(slot, record.files[i].device);
    storeU64(slot + 8, record.files[i].inode);
    std::memcpy(slot + 16, kSwapFileNames[i].data(), kSwapFileNames[i].size());
  }
  storeU32(bytes.data() + kChecksumOffset, checksum(std::span(bytes).first(kChecksumOffset)));
  return bytes;
}

std::string decodeSwapRecord(std::span<const std::byte> bytes, SwapRecord& record) {
  if (bytes.size() != kSwapRecordSize) {
    return "not " + std::to_string(kSwapRecordSize) + " bytes long";
  }
  if (std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0) {
    return "no swap record (it does not start with VORKSWAP)";
  }
  // Tested before the version, so that a changed byte in that field is reported as damage and not
  // as another version.
  if (loadU32(bytes.data() + kChecksumOffset) != checksum(bytes.first(kChecksumOffset))) {
    return "damaged (its checksum does not match its bytes)";
  }
  const uint16_t version = loadU16(bytes.data() + kVersionOffset);
  if (version != kSwapRecordVersion) {
    return "a record of another version (" + std::to_string(version) + ") of vorkswap";
  }
  // Filled aside, so that a failure in a later slot leaves the caller's record as it was.
  SwapRecord decoded;
  // Only bit 0 is looked at; other set bits do not make the record fail.
  decoded.currentIndex = (loadU16(bytes.data() + kFlagsOffset) & kCurrentIndexFlag) != 0;
  decoded.backupNumber = loadU32(bytes.data() + kBackupNumberOffset);
  if (decoded.backupNumber == 0) {
    return "backup number 0";
  }
  for (size_t i = 0; i < kSwapFileCount; ++i) {
    const std::byte* slot = bytes.data() + kSlotsOffset + i * kSwapSlotSize;
    decoded.files[i] = platform::FileIdentity{loadU64(slot), loadU64(slot + 8)};
    std::array<char, kSwapNameSize> expected{};
    std::memcpy(expected.data(), kSwapFileNames[i].data(), kSwapFileNames[i].size());
    // The padding counts too: a name followed by a stray byte is refused.
    if (std::memcmp(slot + 16, expected.data(), kSwapNameSize) != 0) {
      return "file " + std::to_string(i + 1) + " is not " + std::string(kSwapFileNames[i]);
    }
  }
  record = decoded;
  return {};
}

}  // namespace rozudida::dbfiles
