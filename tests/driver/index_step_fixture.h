// The fixture of the index step's tests: runs over a scratch directory, and what they check of
// the merged file, the index and the screen after them.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dbfiles/data_record.h"
#include "driver/index_step.h"
#include "driver_fixture.h"
#include "index_contents.h"
#include "platform/file_system.h"
#include "platform/screen.h"

namespace rozudida::driver {

class IndexStepTest : public DriverTest {
 protected:
  IndexStepTest() {
    clock = testing::FakeClock({"08:15:30", "09:42:07"});
    keyboard.answer('Y');
  }

  // n records with distinct keys in ascending order, a few without a key.
  static std::string manyRecords(int n) {
    std::string bytes;
    for (int i = 1; i <= n; ++i) {
      char key[9];
      std::snprintf(key, sizeof key, "%08X", 0x10000000 + i * 7);
      char name[13];
      std::snprintf(name, sizeof name, "F%07u.ZIP", static_cast<unsigned>(i) % 10000000u);
      bytes += dataRecord(i % 50 == 0 ? "00000000" : key, name);
    }
    return bytes;
  }

  std::vector<dbfiles::DataRecord> mergedRecords() const {
    const std::string bytes = dir.read("N-VORK.DAT");
    std::vector<dbfiles::DataRecord> records;
    for (size_t at = 0; at + dbfiles::kDataRecordSize <= bytes.size(); at += dbfiles::kDataRecordSize) {
      records.push_back(dbfiles::decodeDataRecord(std::span<const std::byte, dbfiles::kDataRecordSize>(
          reinterpret_cast<const std::byte*>(bytes.data() + at), dbfiles::kDataRecordSize)));
    }
    return records;
  }

  // The entries an index over the first `upTo` merged records holds, in key order.
  IndexEntries expectedEntries(size_t upTo) const { return indexEntriesOf(dir.read("N-VORK.DAT"), upTo); }

  // The names the index is built under before it takes its own: none is left at any end.
  void expectNoTemporaryIndex() const {
    for (int attempt = 0; attempt < kIndexTempNames; ++attempt) {
      EXPECT_FALSE(dir.exists(indexTempName(attempt))) << indexTempName(attempt);
    }
  }

  // A run over an earlier pair (N-VORK.DAT and N-VORK.NDX of other data), through `fileSystem`,
  // with Escape at refresh `escapeAtPoll` (0: none).
  RunResult runOverEarlierPair(platform::FileSystem& fileSystem, int escapeAtPoll = 0) {
    dir.write("N-VORK.DAT", "the earlier data");
    dir.write("N-VORK.NDX", "the earlier index");
    keyboard = testing::FakeKeyboard();
    keyboard.answer('Y');
    if (escapeAtPoll != 0) {
      keyboard.escapeAtPoll(escapeAtPoll);
    }
    screen = platform::Screen();
    return run("OTHER", fileSystem);
  }

  // The fatal file-error report: its line, and below it what is left.
  void expectFileErrorReport(const RunResult& result, std::string_view line, std::string_view left) const {
    EXPECT_EQ(result.end, RunEnd::FileError);
    EXPECT_EQ(result.exitCode, exit_status::kFileError);
    expectCells(23, 1, line, kConsole);
    expectCells(24, 1, left, kConsole);
  }

  void expectFailureLine(std::string_view line) const {
    // Below the erased progress line, at row 23; the cursor stays under it.
    expectCells(23, 1, line, kConsole);
    EXPECT_EQ(screen.cursorRow(), 24);
    EXPECT_EQ(screen.cursorColumn(), 1);
  }
};

}  // namespace rozudida::driver
