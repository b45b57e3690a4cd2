// The sort/merge engine's output: its order, the layout the control string gives, the same output
// through work files and on every thread count, its work files' names, the progress line and
// the count.
#include "sortmerge/sort_merge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "host/host_file_system.h"
#include "sort_test_support.h"
#include "temp_dir.h"

namespace rozudida::sortmerge {
namespace {

using namespace testing_support;
using platform::HostFileSystem;
using rozudida::testing::TempDir;

// Each case gives the expected order as a hand-written list of labels, and referenceSort rebuilds
// it independently from the raw bytes. The arguments 4 and 8 there are the zero-based key offset
// and the key length, the same field that the control string's S(5,8,C,A) counts from one.
TEST(SortMerge, OrdersByUnsignedKeyBytesThenInputPosition) {
  struct Case {
    const char* what;
    std::string vork;
    std::string added;
    std::vector<std::string> expected;
  };
  // The literal is split because a hex escape takes in every hex digit that follows, so
  // "\x800000000" would not be the byte 0x80 and seven zeros. Both keys begin with a byte that is
  // negative as a signed char, so a signed comparison would put them first instead of last.
  const std::string high = std::string("\x80") + "0000000";
  const std::string highest = std::string("\xff") + "0000000";
  // In the case of equal keys across files, a0 has the lowest key and comes out first although it
  // stands last in the second file. KEY00001 is in both files, so v1 from the file named first
  // precedes a1, and v2 follows with the highest key.
  const Case cases[] = {
      {"unsigned bytes",
       record(highest, "ff") + record("a0000000", "lower-a") + record(" 0000000", "blank"),
       record("Z0000000", "upper-Z") + record(high, "80") + record("00000000", "zero"),
       {"blank", "zero", "upper-Z", "lower-a", "80", "ff"}},
      {"equal keys across files: the current file first",
       record("KEY00001", "v1") + record("KEY00002", "v2"),
       record("KEY00001", "a1") + record("KEY00000", "a0"),
       {"a0", "v1", "a1", "v2"}},
      {"equal keys within a file keep their order",
       record("SAME0000", "first") + record("AAAA0000", "x") + record("SAME0000", "second") +
           record("SAME0000", "third"),
       "",
       {"x", "first", "second", "third"}},
      {"identical records all stay",
       record("DUPL0000", "dup") + record("DUPL0000", "dup"),
       record("DUPL0000", "dup"),
       {"dup", "dup", "dup"}},
      {"trailing partial records are ignored",
       record("B0000000", "b") + "PARTIAL-RECORD-BYTES",
       record("A0000000", "a") + std::string(37, 'z'),
       {"a", "b"}},
      {"two empty inputs", "", "", {}},
      {"inputs too short for a record", std::string(37, 'x'), "y", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Through one load, and through runs of two records each.
    for (uint64_t load : {kDefaultMemoryLoad, 2 * kLoadPerRecord}) {
      TempDir dir;
      dir.write("VORK.DAT", c.vork);
      dir.write("ADD.DAT", c.added);
      SortOutcome run = sortFiles(dir, "VORK.DAT+ADD.DAT", load);
      EXPECT_EQ(run.result.status, SortStatus::Ok);
      EXPECT_EQ(run.result.count, static_cast<int32_t>(c.expected.size()));
      EXPECT_EQ(labels(run.output), c.expected) << "load " << load;
      // labels() stops at the last whole record, so stray bytes of a partial record at the end of
      // the output would show only in this size check.
      EXPECT_EQ(run.output.size(), c.expected.size() * kRecordLength);
      // Labels cover just 12 of the 38 bytes; this comparison also holds the head, the key and the
      // tail of every record to the input.
      EXPECT_EQ(run.output, referenceSort({c.vork, c.added}, kRecordLength, 4, 8));
      // Both inputs must come through the sort unchanged, partial records included.
      EXPECT_EQ(dir.read("VORK.DAT"), c.vork);
      EXPECT_EQ(dir.read("ADD.DAT"), c.added);
      HostFileSystem files(dir.path());
      EXPECT_TRUE(workFilesIn(files).empty());
    }
  }
}

// Both blocks run once in a single load and once with one record a load. With the small load,
// reading is spread over many loads, so an output created too early would destroy input that is
// still to be read.
TEST(SortMerge, ReadsEveryInputBeforeCreatingTheOutput) {
  const std::string vork = record("M0000000", "v1") + record("C0000000", "v2");
  const std::string old = record("B0000000", "old1") + record("M0000000", "old2");
  for (uint64_t load : {kDefaultMemoryLoad, kLoadPerRecord}) {
    SCOPED_TRACE(load);
    {
      // The same file named twice: every record twice.
      TempDir dir;
      dir.write("VORK.DAT", vork);
      // The two names differ only in case and must reach the same file. Both copies of v2 (key C)
      // then come before both copies of v1 (key M).
      SortOutcome run = sortFiles(dir, "VORK.DAT+vork.dat", load);
      EXPECT_EQ(run.result.status, SortStatus::Ok);
      EXPECT_EQ(labels(run.output), (std::vector<std::string>{"v2", "v2", "v1", "v1"}));
    }
    {
      // The added file is the output itself: its old records are read before it is replaced.
      TempDir dir;
      dir.write("VORK.DAT", vork);
      dir.write("N-VORK.DAT", old);
      // sortFiles writes to N-VORK.DAT, which is also the second input here. The order is old1
      // (key B), v2 (C), then the tie on key M, where v1 wins because VORK.DAT is named first.
      SortOutcome run = sortFiles(dir, "VORK.DAT+N-VORK.DAT", load);
      EXPECT_EQ(run.result.status, SortStatus::Ok);
      EXPECT_EQ(run.result.count, 4);
      EXPECT_EQ(labels(run.output), (std::vector<std::string>{"old1", "v2", "v1", "old2"}));
    }
  }
}

// Layouts other than the data record: what the control string says is what is sorted.
TEST(SortMerge, FollowsTheLayoutOfTheControlString) {
  struct Case {
    const char* control;
    size_t recordLength, keyOffset, keyLength;
  };
  // Key positions in the control string count from one, so keyOffset is one less: S(8,3) covers
  // bytes 7 to 9, the very end of a ten-byte record. The 12-byte key is longer than a 64-bit word,
  // so comparing its first eight bytes alone would not settle the order.
  const Case cases[] = {
      {"S(1,3,C,A) F(FIX,10) 4B", 10, 0, 3},
      {"S(8,3,C,A) F(FIX,10) 4B", 10, 7, 3},
      {"S(2,12,C,A) F(FIX,20) 4B", 20, 1, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    std::mt19937 random(7);
    std::string first, second;
    // Every third letter goes to second, which gives 466 bytes in first and 234 in second. With
    // ten-byte records that is 46 + 23 = 69 whole records, and three letters in three key bytes
    // allow only 27 keys, so ties are certain.
    for (int i = 0; i < 700; ++i) {
      (i % 3 == 0 ? second : first) += static_cast<char>('A' + random() % 3);
    }
    // Shuffled, and each in key order (merged straight into the output).
    const std::string inOrder[2] = {referenceSort({first}, c.recordLength, c.keyOffset, c.keyLength),
                                    referenceSort({second}, c.recordLength, c.keyOffset, c.keyLength)};
    // This must come after inOrder is built and before the pairs below copy first. The sorted pair
    // holds whole records only, because referenceSort drops an incomplete tail.
    first += "xy";  // a partial record
    for (const auto& [one, two] : {std::pair(first, second), std::pair(inOrder[0], inOrder[1])}) {
      std::string expected = referenceSort({one, two}, c.recordLength, c.keyOffset, c.keyLength);
      // A record costs its own length plus 36 bytes of sort space, so the second load holds nine
      // records: 9 * 46 = 414 bytes for the ten-byte layouts, far too little for all 69.
      for (uint64_t load : {kDefaultMemoryLoad, 9 * (c.recordLength + 36)}) {
        TempDir dir;
        dir.write("ONE.DAT", one);
        dir.write("TWO.DAT", two);
        SortOutcome run = sortFiles(dir, "ONE.DAT+TWO.DAT", load, c.control);
        EXPECT_EQ(run.result.status, SortStatus::Ok);
        EXPECT_EQ(static_cast<size_t>(run.result.count), expected.size() / c.recordLength);
        EXPECT_EQ(run.output, expected) << "load " << load;
      }
    }
  }
}

// Inputs larger than a load go through work files; the output is the same byte for byte, work files
// are there while the engine works and gone when it is done.
TEST(SortMerge, ExternalPathGivesTheInMemoryOutput) {
  // 2400 records share at most 400 keys, about six to a key, so an unstable merge would change the
  // bytes. The seven bytes of "partial" must add nothing to the output or to the count.
  const std::string vork = randomRecords(1500, 1, 400, 'v');
  const std::string added = randomRecords(900, 2, 400, 'a') + "partial";
  const std::string expected = referenceSort({vork, added}, kRecordLength, 4, 8);
  struct Case {
    const char* what;
    uint64_t load;
    bool intermediate;
  };
  // The 2400 records need at least four runs at 700 a load, at least sixty at 40 a load, and 2400
  // at one a load. The final merge takes no more than thirty runs, so the last two cases need
  // intermediate merges first.
  const Case cases[] = {
      {"one load", kDefaultMemoryLoad, false},
      {"a few runs", 700 * kLoadPerRecord, false},
      {"more than thirty runs", 40 * kLoadPerRecord, true},
      {"a record per run", kLoadPerRecord, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("VORK.DAT", vork);
    dir.write("ADD.DAT", added);
    HostFileSystem files(dir.path());
    // The cursor starts away from both the console's default and the progress line, so the check
    // after the sort can tell a restored cursor from one left elsewhere.
    RecordingConsole console(3, 7);
    size_t mostWorkFiles = 0;
    std::set<std::string> seen;
    // print() calls this hook while sortMerge is still running, which is the test's chance to see
    // work files before they are removed. It captures locals by reference, so these must outlive
    // the sort.
    console.onPrint = [&](const std::string& text) {
      if (text.starts_with("READING") || text.starts_with("SORTING")) {
        return;  // keeps the scan cheap
      }
      std::vector<std::string> now = workFilesIn(files);
      // The peak is the largest number of files present at one moment, while seen gathers every
      // name over the whole sort. The limit below applies to the peak; the name checks need the
      // full set.
      mostWorkFiles = std::max(mostWorkFiles, now.size());
      seen.insert(now.begin(), now.end());
    };
    SortResult result = sortMerge("VORK.DAT+ADD.DAT", "N-VORK.DAT", kNoEmsControl, files, console, {c.load});
    EXPECT_EQ(result.status, SortStatus::Ok);
    EXPECT_EQ(result.count, 2400);
    EXPECT_EQ(dir.read("N-VORK.DAT"), expected);
    EXPECT_TRUE(workFilesIn(files).empty());
    EXPECT_EQ(console.cursorRow(), 3);
    EXPECT_EQ(console.cursorColumn(), 7);
    bool merged = false, intermediate = false;
    for (const ProgressUpdate& update : console.updates) {
      merged |= update.text.starts_with("MERGING...");
      intermediate |= update.text.starts_with("INT-MERGE1 ");
    }
    // One load must leave no trace of a merge, neither a file nor a progress line. Any smaller
    // load has at least two runs on disk together.
    if (c.load == kDefaultMemoryLoad) {
      EXPECT_EQ(mostWorkFiles, 0u);
      EXPECT_FALSE(merged);
    } else {
      EXPECT_GE(mostWorkFiles, 2u);
      EXPECT_LE(mostWorkFiles, 31u);  // thirty runs and the target of an intermediate merge
      EXPECT_TRUE(seen.count("SW000001.001"));
      EXPECT_TRUE(merged);
    }
    EXPECT_EQ(intermediate, c.intermediate);
    // The .00X name must turn up exactly when an intermediate merge is expected, so a needless one
    // fails the test just as a missing one does.
    EXPECT_EQ(seen.count("SW000001.00X") == 1, c.intermediate);
  }
}

// Any number of threads gives the output of one, on inputs large enough to be cut into chunks,
// in one load and through work files.
TEST(SortMerge, EveryThreadCountGivesTheOutputOfOne) {
  constexpr size_t kRecords = 70000;
  std::mt19937 random(7);
  std::string anyBytes;  // keys of any byte values: too wide for packed codes
  for (size_t i = 0; i < kRecords; ++i) {
    std::string key(8, ' ');
    for (char& c : key) {
      c = static_cast<char>(random() & 0xFF);
    }
    anyBytes += record(key, "b" + std::to_string(i));
  }
  std::string equal;
  // With one key throughout, the right output is simply the inputs joined together, and any record
  // out of place is a stability error.
  for (size_t i = 0; i < kRecords; ++i) {
    equal += record("SAMEKEY0", "e" + std::to_string(i));
  }
  // The smallest and the largest keys there are, among others: a key of eight 0xFF bytes is also
  // the largest prefix, which no merge may take for a used-up source.
  std::string extremes;
  for (size_t i = 0; i < kRecords; ++i) {
    // The literal is indexed and never read as a C string, so its leading zero byte is an ordinary
    // choice. Three records in four keep eight equal bytes; the others get one byte redrawn.
    const char fill = "\x00\xFF"[random() % 2];
    std::string key(8, fill);
    if (random() % 4 == 0) {
      key[random() % 8] = static_cast<char>(random() & 0xFF);
    }
    extremes += record(key, "x" + std::to_string(i));
  }
  const std::string shuffled = randomRecords(kRecords, 31, 5000, 'v');
  const std::string sorted = referenceSort({shuffled}, kRecordLength, 4, 8);
  std::string falling;
  // Whole records are copied from the back to the front, so records with equal keys are reversed
  // too. The expected output is computed from this reversed input and keeps ties in their new
  // order.
  for (size_t at = sorted.size(); at > 0; at -= kRecordLength) {
    falling += sorted.substr(at - kRecordLength, kRecordLength);
  }
  struct Case {
    const char* what;
    std::string vork;
    std::string added;
  };
  const Case cases[] = {
      {"shuffled, many ties", shuffled, randomRecords(kRecords, 32, 5000, 'a')},
      {"keys of any bytes", anyBytes, randomRecords(kRecords / 2, 33, 100, 'a')},
      {"all keys equal", equal, equal},
      {"keys of only 0x00 and 0xFF bytes, mostly", extremes,
       extremes.substr(0, kRecordLength * kRecords / 2)},
      {"two sorted inputs", sorted,
       referenceSort({randomRecords(kRecords, 34, 5000, 'a')}, kRecordLength, 4, 8)},
      {"falling order", falling, ""},
      {"tiny inputs", record("B0000000", "b") + record("A0000000", "a"), record("A0000000", "c")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string expected = referenceSort({c.vork, c.added}, kRecordLength, 4, 8);
    // The smaller load holds 30000 records, so the largest cases, with 140000 records, need at
    // least five loads.
    for (const uint64_t load : {kDefaultMemoryLoad, 30000 * kLoadPerRecord}) {
      for (const int threads : {1, 2, 5}) {
        TempDir dir;
        dir.write("VORK.DAT", c.vork);
        dir.write("ADD.DAT", c.added);
        HostFileSystem files(dir.path());
        RecordingConsole console;
        SortResult result =
            sortMerge("VORK.DAT+ADD.DAT", "N-VORK.DAT", kPlainControl, files, console, {load, threads});
        EXPECT_EQ(result.status, SortStatus::Ok);
        EXPECT_EQ(static_cast<size_t>(result.count), expected.size() / kRecordLength);
        // Comparing inside EXPECT_TRUE keeps a failure message to the thread count and load;
        // EXPECT_EQ would print both outputs, up to 140000 * 38 = 5320000 bytes each.
        EXPECT_TRUE(dir.read("N-VORK.DAT") == expected) << threads << " threads, load " << load;
        EXPECT_TRUE(workFilesIn(files).empty());
      }
    }
  }
}

// Inputs the file system lends whole and inputs read into the load give the same output, also when
// one load holds records of both kinds. The current file in key order (as data files are kept), the
// others not.
TEST(SortMerge, WorkFilesTakeTheFirstFreeNumber) {
  TempDir dir;
  const std::string vork = randomRecords(100, 3, 50, 'v');
  dir.write("VORK.DAT", vork);
  dir.write("ADD.DAT", "");
  // A number counts as taken whatever the extension, the case of the name, or whether it is a file
  // or a directory: 1, 3 and 4 are in use here. SW000002X has an extra character and does not
  // claim 2, so 2 is the first free number.
  dir.write("SW000001.001", "keep me");
  dir.write("sw000001.tmp", "me too");
  ::mkdir(dir.file("SW000003.D").c_str(), 0755);
  dir.write("SW000004", "no extension");
  dir.write("SW000002X.001", "not the number 2");
  HostFileSystem files(dir.path());
  RecordingConsole console;
  std::set<std::string> seen;
  console.onPrint = [&](const std::string&) {
    for (const std::string& name : workFilesIn(files)) {
      seen.insert(name);
    }
  };
  SortResult result =
      sortMerge("VORK.DAT+ADD.DAT", "N-VORK.DAT", kPlainControl, files, console, {10 * kLoadPerRecord});
  EXPECT_EQ(result.status, SortStatus::Ok);
  EXPECT_TRUE(seen.count("SW000002.001"));
  // 100 records at ten a load make ten runs, and the tenth has the extension 00A, not 010.
  EXPECT_TRUE(seen.count("SW000002.00A"));  // ten runs
  // Numbering must fill the gap at 2 and not go on after the highest number in use, which would
  // give 5.
  for (const std::string& name : seen) {
    EXPECT_FALSE(name.starts_with("SW000005")) << name;
  }
  EXPECT_EQ(dir.read("SW000001.001"), "keep me");
  EXPECT_EQ(dir.read("sw000001.tmp"), "me too");
  EXPECT_EQ(dir.read("SW000004"), "no extension");
  EXPECT_FALSE(dir.exists("SW000002.001"));
  EXPECT_EQ(dir.read("N-VORK.DAT"), referenceSort({vork}, kRecordLength, 4, 8));
}

// The progress line, update by update: where it is written and what it says.
TEST(SortMerge, ProgressLineShowsEachPhase) {
  // VER(21,28) counts from zero and the console from one, hence row 22 and column 29. print()
  // moves the recorded column on, so the engine has to set the cursor again before each update to
  // pass.
  auto texts = [](const RecordingConsole& console) {
    std::vector<std::string> out;
    for (const ProgressUpdate& update : console.updates) {
      EXPECT_EQ(update.row, 22);
      EXPECT_EQ(update.column, 29);
      out.push_back(update.text);
    }
    return out;
  };
  {
    SCOPED_TRACE("in memory");
    TempDir dir;
    dir.write("VORK.DAT", randomRecords(3, 4, 9, 'v'));
    dir.write("ADD.DAT", randomRecords(2, 5, 9, 'a'));
    RecordingConsole console(1, 1);
    SortOutcome run = sortFiles(dir, "VORK.DAT+ADD.DAT", kDefaultMemoryLoad, kPlainControl, &console);
    EXPECT_EQ(run.result.status, SortStatus::Ok);
    EXPECT_EQ(texts(console),
              (std::vector<std::string>{"READING... 0     ", "READING... 3     ", "READING... 5     ",
                                        "SORTING... 5     ", "SORTING .. 5     ", "WRITING... 5     "}));
    EXPECT_EQ(console.cursorRow(), 1);
    EXPECT_EQ(console.cursorColumn(), 1);
  }
  {
    SCOPED_TRACE("through runs, with merged updates every 256 records");
    TempDir dir;
    dir.write("VORK.DAT", randomRecords(600, 6, 100, 'v'));
    dir.write("ADD.DAT", "");
    RecordingConsole console(5, 9);
    SortOutcome run = sortFiles(dir, "VORK.DAT+ADD.DAT", 400 * kLoadPerRecord, kPlainControl, &console);
    EXPECT_EQ(run.result.status, SortStatus::Ok);
    // Two loads of 400 and 200 records give two runs, and the reading count goes on from 400 to
    // 600. Merging first shows the total of 600, then the records done: 256, 512 and finally 600.
    EXPECT_EQ(texts(console),
              (std::vector<std::string>{"READING... 0     ", "READING... 400     ", "SORTING... 400     ",
                                        "SORTING .. 400     ", "WRITING... 400     ", "READING... 400     ",
                                        "READING... 600     ", "SORTING... 600     ", "SORTING .. 600     ",
                                        "WRITING... 600     ", "MERGING... 600     ", "MERGING... 256     ",
                                        "MERGING... 512     ", "MERGING... 600     "}));
    EXPECT_EQ(console.cursorRow(), 5);
    EXPECT_EQ(console.cursorColumn(), 9);
  }
  {
    SCOPED_TRACE("inputs in key order: read and written at once, shown as one load");
    const std::string vork = record("A0000000", "v1") + record("C0000000", "v2") + record("E0000000", "v3");
    const std::string added = record("B0000000", "a1") + record("D0000000", "a2");
    for (const uint64_t load : {kDefaultMemoryLoad, 2 * kLoadPerRecord}) {
      TempDir dir;
      dir.write("VORK.DAT", vork);
      dir.write("ADD.DAT", added);
      RecordingConsole console(5, 9);
      SortOutcome run = sortFiles(dir, "VORK.DAT+ADD.DAT", load, kPlainControl, &console);
      EXPECT_EQ(run.result.status, SortStatus::Ok);
      EXPECT_EQ(labels(run.output), (std::vector<std::string>{"v1", "a1", "v2", "a2", "v3"}));
      const std::vector<std::string> shown = texts(console);
      if (load == kDefaultMemoryLoad) {
        EXPECT_EQ(shown,
                  (std::vector<std::string>{"READING... 0     ", "READING... 5     ", "SORTING... 5     ",
                                            "SORTING .. 5     ", "WRITING... 5     "}));
        continue;
      }
      // A block of one record per input: the count moves on record by record.
      ASSERT_GE(shown.size(), 5u);
      // The fatal size check above has to come first: end() - 4 below would be out of range on a
      // shorter list.
      EXPECT_EQ(shown.front(), "READING... 0     ");
      EXPECT_EQ(std::vector<std::string>(shown.end() - 4, shown.end()),
                (std::vector<std::string>{"READING... 5     ", "SORTING... 5     ", "SORTING .. 5     ",
                                          "WRITING... 5     "}));
      // The loop ends at the fourth update from the end, the last reading line. substr(11) skips
      // "READING... ", and stoi stops at the blanks after the number. The counts may repeat but
      // must not fall.
      for (size_t i = 1; i + 3 < shown.size(); ++i) {
        EXPECT_TRUE(shown[i].starts_with("READING... ")) << shown[i];
        EXPECT_LE(std::stoi(shown[i - 1].substr(11)), std::stoi(shown[i].substr(11)));
      }
    }
  }
  {
    SCOPED_TRACE("without VER nothing is shown");
    TempDir dir;
    dir.write("VORK.DAT", randomRecords(50, 7, 9, 'v'));
    RecordingConsole console;
    // 50 records at ten a load still pass through reading, sorting and merging, so the silence
    // covers each of those phases.
    SortOutcome run = sortFiles(dir, "VORK.DAT", 10 * kLoadPerRecord, "S(5,8,C,A) F(FIX,38) 4B", &console);
    EXPECT_EQ(run.result.status, SortStatus::Ok);
    EXPECT_TRUE(console.updates.empty());
  }
}

// 65541 records are 5 more than 16 bits can count, so without 4B the result wraps to 65541 - 65536
// = 5. The second sort reads the same input with 4B in the control string and returns the full
// number.
TEST(SortMerge, CountIsSixteenBitsWithoutFourB) {
  TempDir dir;
  std::string many;
  for (int i = 0; i < 65536 + 5; ++i) {
    many += record(i % 2 ? "ODD00000" : "EVEN0000", "r");
  }
  dir.write("VORK.DAT", many);
  EXPECT_EQ(sortFiles(dir, "VORK.DAT", kDefaultMemoryLoad, "S(5,8,C,A) F(FIX,38) OP(64)").result.count, 5);
  EXPECT_EQ(sortFiles(dir, "VORK.DAT", kDefaultMemoryLoad, kPlainControl).result.count, 65541);
}

}  // namespace
}  // namespace rozudida::sortmerge
