/*
 * Tests the fixed-size swap record and the numbered names of backup files. One sample record is
 * encoded, checked at chosen byte offsets and decoded again; damaged copies of the same bytes must
 * then be refused. decodeSwapRecord returns a reason, and an empty one means success. The name
 * tests go both ways, from a number to a name and back, with 0 standing for no backup number.
 */
#include "dbfiles/swap_record.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace rozudida::dbfiles {
namespace {

// The backup number and the first identity have a different value in each byte, so a wrong byte
// order shows. The other three share 0x10 and differ only in their second number, the last of
// which needs all 64 bits.
SwapRecord sampleRecord() {
  SwapRecord record;
  record.backupNumber = 0x01020304;
  record.currentIndex = true;
  record.files = {platform::FileIdentity{0x0807060504030201, 11}, platform::FileIdentity{0x10, 12},
                  platform::FileIdentity{0x10, 13}, platform::FileIdentity{0x10, 0xFFFFFFFFFFFFFFF0}};
  return record;
}

TEST(SwapRecord, BytesStandWhereTheTableSays) {
  const std::array<std::byte, kSwapRecordSize> bytes = encodeSwapRecord(sampleRecord());
  EXPECT_EQ(std::memcmp(bytes.data(), "VORKSWAP", 8), 0);
  EXPECT_EQ(std::to_integer<int>(bytes[8]), kSwapRecordVersion);
  EXPECT_EQ(std::to_integer<int>(bytes[10]), 1);  // the current index exists
  EXPECT_EQ(std::to_integer<int>(bytes[12]), 0x04);
  EXPECT_EQ(std::to_integer<int>(bytes[15]), 0x01);
  EXPECT_EQ(std::to_integer<int>(bytes[16]), 0x01);  // VORK.DAT's device, least significant first
  EXPECT_EQ(std::to_integer<int>(bytes[23]), 0x08);
  EXPECT_EQ(std::to_integer<int>(bytes[24]), 11);
  // Each file takes 32 bytes from byte 16 on: two 8-byte numbers, then a name filled up with zero
  // bytes to 16. The fourth name starts at 16 + 3 * 32 + 16 = 128 and ends at 144, leaving four
  // bytes of the 148.
  EXPECT_EQ(std::memcmp(bytes.data() + 16 + 16, "VORK.DAT\0\0\0\0\0\0\0\0", 16), 0);
  EXPECT_EQ(std::memcmp(bytes.data() + 16 + 3 * 32 + 16, "N-VORK.NDX\0\0\0\0\0\0", 16), 0);

  SwapRecord decoded;
  EXPECT_EQ(decodeSwapRecord(bytes, decoded), "");
  EXPECT_EQ(decoded, sampleRecord());
}

// Whatever is not a whole record of this layout is refused with its reason, never half-read.
TEST(SwapRecord, RefusesBytesThatAreNoRecord) {
  const std::array<std::byte, kSwapRecordSize> good = encodeSwapRecord(sampleRecord());
  struct Case {
    const char* what;
    size_t length;
    size_t flip;  // a byte to change, or kSwapRecordSize for none
    const char* reason;
  };
  // Byte 20 lies inside the first file's device number and byte 146 in the last four bytes; a
  // change to either is reported as damage.
  const Case cases[] = {
      {"short", kSwapRecordSize - 1, kSwapRecordSize, "not 148 bytes long"},
      {"magic", kSwapRecordSize, 0, "no swap record"},
      {"a field", kSwapRecordSize, 20, "damaged"},
      {"the checksum", kSwapRecordSize, 146, "damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::array<std::byte, kSwapRecordSize> bytes = good;
    if (c.flip < kSwapRecordSize) {
      // Exclusive-or with a non-zero value changes the byte whatever it held.
      bytes[c.flip] ^= std::byte{0x40};
    }
    SwapRecord decoded;
    const std::string reason = decodeSwapRecord(std::span(bytes).first(c.length), decoded);
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    // A refusal must leave the output at its defaults, with no field filled in.
    EXPECT_EQ(decoded, SwapRecord{});
  }
  SwapRecord noBackup = sampleRecord();
  // This record is encoded whole, so the refusal comes from the number itself and not from damaged
  // bytes.
  noBackup.backupNumber = 0;
  SwapRecord decoded;
  EXPECT_EQ(decodeSwapRecord(encodeSwapRecord(noBackup), decoded), "backup number 0");
}

TEST(SwapRecord, BackupNamesAreNumberedAsGnuMvNumbersThem) {
  EXPECT_EQ(backupName("VORK.DAT", 1), "VORK.DAT.~1~");
  EXPECT_EQ(backupName("VORK.NDX", 12), "VORK.NDX.~12~");
  struct Case {
    const char* name;
    uint32_t number;
  };
  // The base name matches in either case but must start the name. The number runs from 1 to
  // 999999999 without leading zeros, and the closing tilde is required; everything else gives 0.
  const Case cases[] = {
      {"VORK.DAT.~1~", 1}, {"vork.dat.~27~", 27}, {"VORK.DAT.~999999999~", 999999999},
      {"VORK.DAT.~0~", 0}, {"VORK.DAT.~01~", 0},  {"VORK.DAT.~1000000000~", 0},
      {"VORK.DAT.~~", 0},  {"VORK.DAT.~1", 0},    {"VORK.DAT.~1a~", 0},
      {"VORK.DAT~1~", 0},  {"VORK.NDX.~1~", 0},   {"XVORK.DAT.~1~", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(backupNumberOf(c.name, "VORK.DAT"), c.number) << c.name;
  }
}

}  // namespace
}  // namespace rozudida::dbfiles
