/*
 * Tests the 38-byte data record and the index key made from it. The record tests pass byte strings
 * through asRecordBytes to decodeDataRecord and compare single fields or whole records. The file
 * test reads a real file in a temporary directory, then lays a FaultyFileSystem over the same open
 * file to make chosen calls fail. The key tests build a record with recordWithKey, join its
 * trimmed key text to a record number in IndexKey, and read the text back from the blank-padded
 * form.
 */
#include "dbfiles/data_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "faulty_file_system.h"
#include "host/host_file_system.h"
#include "temp_dir.h"

namespace rozudida::dbfiles {
namespace {

// 38 bytes whose every position is distinct, so a field cut one byte off shows.
std::string sampleBytes(char base) {
  std::string bytes(kDataRecordSize, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The sum is taken as int and cut back to a byte: 'a' (97) plus 37 is 134, stored as 0x86.
    // Values that run on over 38 positions cannot repeat within the 256 a byte has.
    bytes[i] = static_cast<char>(base + static_cast<char>(i));
  }
  return bytes;
}

// Gives a view of the string's bytes, not a copy, so the string must hold at least 38 bytes and
// outlive the span. A temporary argument lasts to the end of the full expression, which is long
// enough for a decode in that same expression.
std::span<const std::byte, kDataRecordSize> asRecordBytes(const std::string& bytes) {
  return std::span<const std::byte, kDataRecordSize>(reinterpret_cast<const std::byte*>(bytes.data()),
                                                     kDataRecordSize);
}

TEST(DataRecord, FieldsSitAtTheirBytes) {
  // The parts add up to one record: head at bytes 0 to 3, key at 4 to 11, name at 12 to 23, tail
  // at 24 to 37. Neighbouring parts hold different bytes, so a shifted boundary shows.
  std::string bytes(4, '\x01');
  bytes += "1234ABCD";
  bytes += "ARCHIVE1.ZIP";
  bytes += std::string(14, '\xEE');
  const DataRecord record = decodeDataRecord(asRecordBytes(bytes));
  EXPECT_EQ(record.headBytes, (std::array<uint8_t, 4>{1, 1, 1, 1}));
  EXPECT_EQ(record.keyView(), "1234ABCD");
  EXPECT_EQ(record.nameView(), "ARCHIVE1.ZIP");
  EXPECT_EQ(record.tailBytes[0], 0xEE);
  EXPECT_EQ(record.tailBytes[13], 0xEE);
}

TEST(DataRecord, EncodeIsTheInverseOfDecode) {
  // From 0x80 the bytes run to 0xA5, all outside ASCII, so a conversion that treats fields as
  // plain text would show.
  const std::string bytes = sampleBytes('\x80');
  const DataRecord record = decodeDataRecord(asRecordBytes(bytes));
  std::array<std::byte, kDataRecordSize> out{};
  encodeDataRecord(record, out);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.size()), bytes);
}

TEST(DataRecord, OnlyTheExactMarkerMeansNoKey) {
  DataRecord record;
  struct Case {
    std::string key;
    bool hasKey;
  };
  // Only eight digits '0' mean no key. Blanks, zero bytes, a trailing blank and a final letter O
  // all count as keys. Each text has eight characters and so replaces the whole of the one before.
  const Case cases[] = {
      {"00000000", false},          {"        ", true}, {"0000000 ", true},
      {std::string(8, '\0'), true}, {"0000000O", true},
  };
  for (const Case& c : cases) {
    std::copy(c.key.begin(), c.key.end(), record.keyText.begin());
    EXPECT_EQ(record.hasKey(), c.hasKey) << c.key;
  }
}

TEST(DataRecord, CountIsLengthOverRecordSizeRoundedDown) {
  struct Case {
    int64_t length;
    int32_t count;
  };
  // 86 bytes are two records and 10 bytes over. A length of -1 comes back as -1 instead of
  // rounding to 0, and 2^40 bytes, about 28.9 billion records, stops at INT32_MAX.
  const Case cases[] = {
      {0, 0}, {37, 0}, {38, 1}, {86, 2}, {380000, 10000}, {-1, -1}, {int64_t{1} << 40, INT32_MAX}};
  for (const Case& c : cases) {
    EXPECT_EQ(dataRecordCount(c.length), c.count) << c.length;
  }
}

TEST(DataRecord, ReadsRecordNOfAFileAndNeverThePartialTail) {
  testing::TempDir dir;
  // Two records and ten stray bytes: 86 bytes.
  dir.write("N-VORK.DAT", sampleBytes('A') + sampleBytes('a') + std::string(10, 'z'));
  platform::HostFileSystem files(dir.path());
  const platform::FileHandle handle = files.open("N-VORK.DAT", platform::open_mode::kRead);
  ASSERT_NE(handle, platform::kNoFile);
  EXPECT_EQ(dataRecordCount(files, handle), 2);

  DataRecord record;
  // Record 2 is read before record 1, so the place must come from the number and not from where
  // the last read ended.
  ASSERT_TRUE(readDataRecord(files, handle, 2, record));
  EXPECT_EQ(record, decodeDataRecord(asRecordBytes(sampleBytes('a'))));
  ASSERT_TRUE(readDataRecord(files, handle, 1, record));
  EXPECT_EQ(record, decodeDataRecord(asRecordBytes(sampleBytes('A'))));

  // A refused read must leave the caller's record as it was. Record 3 would start at byte 76,
  // where 10 of its 38 bytes exist; numbers begin at 1, so 0 and -5 name no record.
  const DataRecord before = record;
  EXPECT_FALSE(readDataRecord(files, handle, 3, record));  // only the ten stray bytes are there
  EXPECT_FALSE(readDataRecord(files, handle, 0, record));
  EXPECT_FALSE(readDataRecord(files, handle, -5, record));
  EXPECT_EQ(record, before);

  // The wrapper passes calls on to the same file system, so the handle opened above still serves.
  testing::FaultyFileSystem faulty(files);
  faulty.failAt(testing::FileOp::Read, 1);
  EXPECT_FALSE(readDataRecord(faulty, handle, 1, record));
  faulty.failAt(testing::FileOp::Length, 1);
  // A failed length gives -1, which keeps it apart from the 0 of an empty file.
  EXPECT_EQ(dataRecordCount(faulty, handle), -1);
  EXPECT_TRUE(files.close(handle));
}

TEST(KeyPadding, TrimsBlanksTabsAndZeroBytesAtBothEnds) {
  using namespace std::string_literals;
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {"1234ABCD", "1234ABCD"}, {" AB12   ", "AB12"},      {"        ", ""},       {""s, ""s},
      {"\t\0 A B\0\t"s, "A B"}, {"\0\0\0\0\0\0\0\0"s, ""}, {"AB\0CD"s, "AB\0CD"s},  // inner bytes stay
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trimBlanksTabsAndZeros(c.text), c.expected);
  }
}

// Copies kKeyTextSize bytes whatever the length of key, so a caller must pass at least that many.
// The copy does not stop at zero bytes, which some cases contain.
DataRecord recordWithKey(std::string_view key) {
  DataRecord record;
  std::memcpy(record.keyText.data(), key.data(), kKeyTextSize);
  return record;
}

TEST(IndexKey, TrimmedKeyTextThenTheRecordNumberLeastSignificantFirst) {
  using namespace std::string_literals;
  struct Case {
    std::string keyText;
    int32_t n;
    std::string key;
  };
  // The number follows the trimmed text directly, with no padding between: " AB12   " puts it at
  // byte 4. 258 is 0x0102 and gives the bytes 02 01 00 00; -1 gives four FF bytes.
  const Case cases[] = {
      {"1234ABCD", 1, "1234ABCD\x01\0\0\0"s},
      {" AB12   ", 7, "AB12\x07\0\0\0"s},
      {"        ", 258, "\x02\x01\0\0"s},  // just the record number
      {"\0\tX Y\0\0\0"s, 0x01020304, "X Y\x04\x03\x02\x01"s},
      {"FFFFFFFF", -1, "FFFFFFFF\xFF\xFF\xFF\xFF"s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IndexKey(recordWithKey(c.keyText), c.n).view(), c.key) << c.keyText;
  }
  // Equal key text: record 256 sorts before record 1.
  EXPECT_LT(IndexKey(recordWithKey("CAFEBABE"), 256).view(), IndexKey(recordWithKey("CAFEBABE"), 1).view());
}

// Back from a key as a 12-byte index stores it (blank-padded) to its key text and record: what
// vorkndx shows beside the hex, and what find --text looks for.
TEST(IndexKey, AStoredKeyGivesBackItsTextForItsRecordNumber) {
  using namespace std::string_literals;
  struct Case {
    std::string keyText;
    int32_t n;
    std::string text;  // the trimmed key text
  };
  const Case cases[] = {
      {"001B3676", 1, "001B3676"},
      {"001B3676", 256, "001B3676"},
      {" AB12   ", 7, "AB12"},
      {"        ", 258, ""},
      {"AB      ", 0x20202020, "AB"},  // record-number bytes that are blanks
                                       // too
      {"AB      ", 0x00202020, "AB"},
      {"FFFFFFFF", -1, "FFFFFFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyText + " #" + std::to_string(c.n));
    std::string stored(IndexKey(recordWithKey(c.keyText), c.n).view());
    // After padding, the stored length no longer tells where the key ends, so indexKeyText is
    // given the record number to find it.
    stored.resize(kIndexKeyMaxSize, ' ');
    EXPECT_EQ(indexKeyText(stored, c.n), std::optional<std::string_view>(c.text));
    EXPECT_EQ(indexKeyText(stored, c.n + 1), std::nullopt) << "the key of another record";
    EXPECT_TRUE(isIndexKeyOf(stored, c.text));
    EXPECT_TRUE(isIndexKeyOf(stored, " " + c.text + "\0")) << "trimmed as the key text is";
    EXPECT_FALSE(isIndexKeyOf(stored, c.text + "0"));
    // (Blanks as record-number bytes also read as the key of a shorter text.)
    if (!c.text.empty() && c.n != 0x20202020) {
      // For 0x20202020 the stored key is AB and ten blanks, which also reads as text A, number
      // bytes "B   " and seven blanks of padding. For 0x00202020 the number's zero byte falls
      // where that shorter key would have a blank, so A is refused.
      EXPECT_FALSE(isIndexKeyOf(stored, c.text.substr(0, c.text.size() - 1))) << "a key text of its own";
    }
  }
  // Even an empty key text leaves the four bytes of the record number, so two bytes cannot be a
  // key.
  EXPECT_EQ(indexKeyText("AB", 1), std::nullopt) << "shorter than any key";
}

}  // namespace
}  // namespace rozudida::dbfiles
