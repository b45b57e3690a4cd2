#include "dbfiles/record_blocks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "faulty_file_system.h"
#include "host/host_file_system.h"
#include "temp_dir.h"

namespace rozudida::dbfiles {
namespace {

using testing::FileOp;

// n records, each byte telling the record and its position in it, then `stray` bytes of no record.
std::string recordBytes(int n, size_t stray = 0) {
  std::string bytes;
  for (int r = 1; r <= n; ++r) {
    for (size_t i = 0; i < kDataRecordSize; ++i) {
      bytes += static_cast<char>(r * 41 + static_cast<int>(i));
    }
  }
  return bytes + std::string(stray, 'z');
}

DataRecord recordOf(const std::string& bytes, int n) {
  return decodeDataRecord(std::span<const std::byte, kDataRecordSize>(
      reinterpret_cast<const std::byte*>(bytes.data()) + size_t(n - 1) * kDataRecordSize, kDataRecordSize));
}

class RecordBlocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("N-VORK.DAT", recordBytes(10, 20));
    handle = files.open("N-VORK.DAT", platform::open_mode::kRead);
    ASSERT_NE(handle, platform::kNoFile);
  }
  void TearDown() override { files.close(handle); }

  testing::TempDir dir;
  platform::HostFileSystem files{dir.path()};
  testing::FaultyFileSystem faulty{files};
  platform::FileHandle handle = platform::kNoFile;
};

// Every record as readDataRecord gives it, whatever the buffer holds, in one read a buffer-full
// (a buffer of fewer than two records reads each record on its own), nothing read past `last`.
TEST_F(RecordBlocksTest, GivesEachRecordInOneReadABufferFull) {
  const std::string bytes = recordBytes(10);
  struct Case {
    size_t bufferBytes;
    int32_t last;
    int reads;
  };
  const Case cases[] = {
      {0, 10, 10},         {37, 10, 10},    {38, 10, 10},      {2 * 38, 10, 5},
      {3 * 38 + 5, 10, 4}, {7 * 38, 10, 2}, {100 * 38, 10, 1}, {4 * 38, 7, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bufferBytes << " bytes, last " << c.last);
    std::vector<std::byte> buffer(c.bufferBytes);
    faulty.clearFaults();
    RecordBlocks blocks(faulty, handle, c.last, buffer);
    for (int32_t n = 1; n <= c.last; ++n) {
      DataRecord record;
      ASSERT_TRUE(blocks.read(n, record)) << n;
      EXPECT_EQ(record, recordOf(bytes, n)) << n;
    }
    EXPECT_EQ(faulty.count(FileOp::Read), c.reads);
    DataRecord record;
    EXPECT_FALSE(blocks.read(11, record));  // only the stray bytes are there
    EXPECT_FALSE(blocks.read(0, record));
    ASSERT_TRUE(blocks.read(1, record));  // an earlier record again
    EXPECT_EQ(record, recordOf(bytes, 1));
  }
}

// A read ahead that fails is no failure of its records: they are read one at a time, so that
// only a record that cannot be read fails, with the file's reason.
TEST_F(RecordBlocksTest, AFailedReadAheadReadsItsRecordsOneByOne) {
  const std::string bytes = recordBytes(10);
  std::vector<std::byte> buffer(4 * 38);
  RecordBlocks blocks(faulty, handle, 10, buffer);
  faulty.failAt(FileOp::Read, 2);  // the read of records 5 to 8
  for (int32_t n = 1; n <= 10; ++n) {
    DataRecord record;
    ASSERT_TRUE(blocks.read(n, record)) << n;
    EXPECT_EQ(record, recordOf(bytes, n)) << n;
  }
  EXPECT_EQ(faulty.count(FileOp::Read), 1 + 1 + 4 + 1);

  faulty.clearFaults();
  faulty.failAt(FileOp::Read, 1);  // the read ahead
  faulty.failAt(FileOp::Read, 2);  // and record 1 on its own
  RecordBlocks again(faulty, handle, 10, buffer);
  DataRecord record;
  EXPECT_FALSE(again.read(1, record));
  EXPECT_FALSE(again.ended());
  ASSERT_TRUE(again.read(2, record));
  EXPECT_EQ(record, recordOf(bytes, 2));
}

// A read that ends too soon, whichever it is, never passes for the end of the file or for a record:
// a record is had as the file holds it, or not at all (as readDataRecord fails a record whose read
// comes back short). A short count of a read ahead is read on.
TEST_F(RecordBlocksTest, AReadThatEndsTooSoonNeverGivesAWrongRecord) {
  const std::string bytes = recordBytes(10);
  std::vector<std::byte> buffer(4 * 38);
  for (int k = 1; k <= 12; ++k) {
    for (const int32_t given : {0, 1, 37, 39, 3 * 38}) {
      SCOPED_TRACE(::testing::Message() << "read " << k << " gives " << given << " bytes");
      faulty.clearFaults();
      faulty.shortReadAt(k, given);
      RecordBlocks blocks(faulty, handle, 10, buffer);
      int failed = 0;
      for (int32_t n = 1; n <= 10; ++n) {
        DataRecord record;
        if (blocks.read(n, record)) {
          EXPECT_EQ(record, recordOf(bytes, n)) << n;
        } else {
          ++failed;
          EXPECT_TRUE(blocks.ended()) << n;  // no call failed: the read came to an end
        }
      }
      // Only a record read on its own can fail, and only when its read gave less than a record.
      EXPECT_LE(failed, given < 38 ? 1 : 0);
    }
  }
}

// Another program cuts the file during the pass: the records read before are what the file held
// then; the first record not there fails, as readDataRecord fails it. (Reads of 64 KiB and more,
// as the index pass makes, reach the file itself: smaller ones may be served from the host's read
// ahead.)
TEST_F(RecordBlocksTest, AFileCutMeanwhileFailsAtTheFirstRecordNotRead) {
  const std::string bytes = recordBytes(5000);
  dir.write("LARGE.DAT", bytes);
  const platform::FileHandle large = files.open("LARGE.DAT", platform::open_mode::kRead);
  ASSERT_NE(large, platform::kNoFile);
  std::vector<std::byte> buffer(2000 * 38);
  RecordBlocks blocks(files, large, 5000, buffer);
  DataRecord record;
  ASSERT_TRUE(blocks.read(1, record));
  ASSERT_EQ(::truncate(dir.file("LARGE.DAT").c_str(), 2500 * 38 - 10), 0);
  for (int32_t n = 2; n < 2500; ++n) {
    ASSERT_TRUE(blocks.read(n, record)) << n;
    ASSERT_EQ(record, recordOf(bytes, n)) << n;
  }
  EXPECT_FALSE(blocks.read(2500, record));
  EXPECT_TRUE(blocks.ended());
  EXPECT_EQ(files.lastError(large), 0);
  files.close(large);
}

}  // namespace
}  // namespace rozudida::dbfiles
