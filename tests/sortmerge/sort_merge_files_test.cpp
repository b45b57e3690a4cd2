// What the engine does to files that are not its own: the name of the output may lead to another
// file, work-file names may be taken by links, a sort may fail half way, and other programs may
// change the inputs while the engine works. Real files on a scratch directory throughout.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "faulty_file_system.h"
#include "host/host_file_system.h"
#include "platform/error_text.h"
#include "platform/forwarding_file_system.h"
#include "platform/handle_names.h"
#include "sort_test_support.h"
#include "sortmerge/sort_merge.h"
#include "temp_dir.h"

namespace rozudida::sortmerge {
namespace {

using namespace testing_support;
using platform::HostFileSystem;
using rozudida::testing::FaultyFileSystem;
using rozudida::testing::FileOp;
using rozudida::testing::TempDir;

constexpr uint64_t kRunsLoad = 300 * kLoadPerRecord;  // 1,200 records make four runs

// Every directory entry, links included, except the ones named.
std::set<std::string> entriesBesides(const TempDir& dir, std::set<std::string> known) {
  std::set<std::string> found;
  HostFileSystem files(dir.path());
  for (const platform::DirEntry& entry : files.find("*.*", platform::attribute::kDirectory)) {
    if (known.count(entry.name) == 0) {
      found.insert(entry.name);
    }
  }
  return found;
}

struct FileId {
  dev_t device;
  ino_t inode;
  bool link;
  bool operator==(const FileId&) const = default;
};

FileId idOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {st.st_dev, st.st_ino, S_ISLNK(st.st_mode)};
}

// The database of a run: the current file, the file to add, and what N-VORK.DAT is beforehand.
struct Database {
  enum class Output { None, OldFile, SymlinkToCurrent, HardLinkToCurrent, SymlinkToAdded, Dangling };

  explicit Database(Output output) {
    dir.write("VORK.DAT", vork);
    dir.write("ADD.DAT", added);
    switch (output) {
      case Output::None: break;
      case Output::OldFile: dir.write("N-VORK.DAT", "an earlier output"); break;
      case Output::SymlinkToCurrent:
        EXPECT_EQ(::symlink("VORK.DAT", dir.file("N-VORK.DAT").c_str()), 0);
        break;
      case Output::HardLinkToCurrent:
        EXPECT_EQ(::link(dir.file("VORK.DAT").c_str(), dir.file("N-VORK.DAT").c_str()), 0);
        break;
      case Output::SymlinkToAdded: EXPECT_EQ(::symlink("ADD.DAT", dir.file("N-VORK.DAT").c_str()), 0); break;
      case Output::Dangling: EXPECT_EQ(::symlink("GONE.DAT", dir.file("N-VORK.DAT").c_str()), 0); break;
    }
  }

  void expectInputsUnchanged() const {
    EXPECT_EQ(dir.read("VORK.DAT"), vork);
    EXPECT_EQ(dir.read("ADD.DAT"), added);
    EXPECT_FALSE(dir.exists("GONE.DAT"));
  }

  TempDir dir;
  std::string vork = referenceSort({randomRecords(700, 31, 200, 'v')}, kRecordLength, 4, 8);
  std::string added = randomRecords(500, 32, 200, 'a');
};

struct OutputCase {
  const char* what;
  Database::Output output;
};
const OutputCase kOutputCases[] = {
    {"no earlier output", Database::Output::None},
    {"an earlier output", Database::Output::OldFile},
    {"a symbolic link to the current file", Database::Output::SymlinkToCurrent},
    {"a second name of the current file", Database::Output::HardLinkToCurrent},
    {"a symbolic link to the file to add", Database::Output::SymlinkToAdded},
    {"a link that leads nowhere", Database::Output::Dangling},
};

// The output is a new file that takes the name; whatever the name led to keeps its bytes.
TEST(SortMergeFiles, TheOutputReplacesItsNameAndNothingItLedTo) {
  for (const OutputCase& c : kOutputCases) {
    for (uint64_t load : {kDefaultMemoryLoad, kRunsLoad}) {
      SCOPED_TRACE(std::string(c.what) + (load == kRunsLoad ? ", through runs" : ", in memory"));
      Database db(c.output);
      HostFileSystem files(db.dir.path());
      RecordingConsole console;
      SortResult result = sortMerge("VORK.DAT+ADD.DAT", "N-VORK.DAT", kPlainControl, files, console, {load});
      EXPECT_EQ(result.status, SortStatus::Ok);
      EXPECT_EQ(result.count, 1200);
      db.expectInputsUnchanged();
      EXPECT_FALSE(idOf(db.dir.file("N-VORK.DAT")).link);
      EXPECT_EQ(db.dir.read("N-VORK.DAT"), referenceSort({db.vork, db.added}, kRecordLength, 4, 8));
      EXPECT_EQ(entriesBesides(db.dir, {"VORK.DAT", "ADD.DAT", "N-VORK.DAT"}), std::set<std::string>{});
    }
  }
}

// A failure at any point leaves the name of the output as it was, and every file the engine made
// is gone again; a work file of another program (here one of the next number, made while the
// sort ran) stays.
TEST(SortMergeFiles, AFailureLeavesTheOutputNameAndRemovesTheEnginesFiles) {
  struct Fault {
    const char* what;
    FileOp op;
    int nth;  // -1: the last call of that kind in a good run
    uint64_t load;
  };
  const Fault faults[] = {
      {"the output's write, in memory", FileOp::Write, -1, kDefaultMemoryLoad},
      {"the output's flush, in memory", FileOp::Flush, 1, kDefaultMemoryLoad},
      {"the output taking its name", FileOp::Replace, 1, kDefaultMemoryLoad},
      {"a run's creation", FileOp::Create, 3, kRunsLoad},
      {"a run's write", FileOp::Write, 2, kRunsLoad},
      {"the last write of the merge", FileOp::Write, -1, kRunsLoad},
      {"the output's flush after the merge", FileOp::Flush, 1, kRunsLoad},
      {"the deletion of the first run", FileOp::Remove, 1, kRunsLoad},
  };
  for (const Fault& fault : faults) {
    int nth = fault.nth;
    if (nth < 0) {
      Database clean(Database::Output::None);
      HostFileSystem host(clean.dir.path());
      FaultyFileSystem counting(host);
      RecordingConsole console;
      ASSERT_EQ(
          sortMerge("VORK.DAT+ADD.DAT", "N-VORK.DAT", kPlainControl, counting, console, {fault.load}).status,
          SortStatus::Ok);
      nth = counting.count(fault.op);
    }
    for (const Database::Output output : {Database::Output::SymlinkToCurrent,
                                          Database::Output::HardLinkToCurrent, Database::Output::OldFile}) {
      SCOPED_TRACE(std::string(fault.what) + ", N-VORK.DAT " + kOutputCases[static_cast<int>(output)].what);
      Database db(output);
      const FileId before = idOf(db.dir.file("N-VORK.DAT"));
      const std::string oldOutput = db.dir.read("N-VORK.DAT");
      HostFileSystem host(db.dir.path());
      FaultyFileSystem files(host);
      files.failAt(fault.op, nth);
      RecordingConsole console;
      console.onPrint = [&](const std::string& text) {
        if (text.starts_with("WRITING...") && !db.dir.exists("SW000002.001")) {
          db.dir.write("SW000002.001", "theirs");
        }
      };
      SortResult result =
          sortMerge("VORK.DAT+ADD.DAT", "N-VORK.DAT", kPlainControl, files, console, {fault.load});
      EXPECT_NE(result.status, SortStatus::Ok);
      db.expectInputsUnchanged();
      EXPECT_EQ(idOf(db.dir.file("N-VORK.DAT")), before);
      EXPECT_EQ(db.dir.read("N-VORK.DAT"), oldOutput);
      EXPECT_EQ(db.dir.read("SW000002.001"), "theirs");
      EXPECT_EQ(entriesBesides(db.dir, {"VORK.DAT", "ADD.DAT", "N-VORK.DAT", "SW000002.001"}),
                std::set<std::string>{});
    }
  }
}

// Work files are new files: a link that leads nowhere takes its number like a file, and a name
// taken after the number was chosen moves the engine on to the next free number, so that a link
// made meanwhile never leads a run into the current file.
TEST(SortMergeFiles, WorkFilesNeverWriteThroughATakenName) {
  Database db(Database::Output::None);
  ASSERT_EQ(::symlink("GONE.001", db.dir.file("SW000001.001").c_str()), 0);
  HostFileSystem files(db.dir.path());
  RecordingConsole console;
  std::set<std::string> seen;
  console.onPrint = [&](const std::string& text) {
    for (const platform::DirEntry& entry : files.find("SW*.*", 0)) {
      seen.insert(entry.name);
    }
    // Once the first run exists, the name of the second is taken by a link to the current file.
    if (text.starts_with("READING...") && db.dir.exists("SW000002.001") && !db.dir.exists("SW000002.002")) {
      ASSERT_EQ(::symlink("VORK.DAT", db.dir.file("SW000002.002").c_str()), 0);
    }
  };
  SortResult result = sortMerge("VORK.DAT+ADD.DAT", "N-VORK.DAT", kPlainControl, files, console, {kRunsLoad});
  EXPECT_EQ(result.status, SortStatus::Ok);
  db.expectInputsUnchanged();
  EXPECT_EQ(db.dir.read("N-VORK.DAT"), referenceSort({db.vork, db.added}, kRecordLength, 4, 8));
  EXPECT_TRUE(seen.count("SW000002.001"));
  EXPECT_TRUE(seen.count("SW000003.002"));
  EXPECT_TRUE(seen.count("SW000003.004"));
  EXPECT_FALSE(seen.count("GONE.001"));
  EXPECT_TRUE(idOf(db.dir.file("SW000001.001")).link);
  EXPECT_TRUE(idOf(db.dir.file("SW000002.002")).link);
  EXPECT_EQ(entriesBesides(db.dir, {"VORK.DAT", "ADD.DAT", "N-VORK.DAT", "SW000001.001", "SW000002.002"}),
            std::set<std::string>{});
}

// Another program that rewrites or cuts an input after the engine read it changes nothing in the
// output, and it is no crash.
TEST(SortMergeFiles, AnInputChangedAfterItWasReadChangesNothing) {
  for (uint64_t load : {kDefaultMemoryLoad, kRunsLoad}) {
    SCOPED_TRACE(load == kRunsLoad ? "through runs" : "in memory");
    Database db(Database::Output::None);
    const std::string expected = referenceSort({db.vork, db.added}, kRecordLength, 4, 8);
    HostFileSystem files(db.dir.path());
    RecordingConsole console;
    bool changed = false;
    console.onPrint = [&](const std::string& text) {
      if (changed || !text.starts_with("SORTING...") || text != "SORTING... 1200     ") {
        return;
      }
      changed = true;
      // In place, as another program would: the same inode, other bytes, then shorter.
      const int current = ::open(db.dir.file("VORK.DAT").c_str(), O_WRONLY);
      const std::string junk(db.vork.size(), 'J');
      EXPECT_EQ(::pwrite(current, junk.data(), junk.size(), 0), static_cast<ssize_t>(junk.size()));
      EXPECT_EQ(::ftruncate(current, 100), 0);
      ::close(current);
      const int toAdd = ::open(db.dir.file("ADD.DAT").c_str(), O_WRONLY);
      EXPECT_EQ(::ftruncate(toAdd, 0), 0);
      ::close(toAdd);
    };
    SortResult result = sortMerge("VORK.DAT+ADD.DAT", "N-VORK.DAT", kPlainControl, files, console, {load});
    EXPECT_TRUE(changed);
    EXPECT_EQ(result.status, SortStatus::Ok);
    EXPECT_EQ(result.count, 1200);
    EXPECT_EQ(db.dir.read("N-VORK.DAT"), expected);
  }
}

// Lets "another program" change an input just before the engine's n-th read of it, and keeps what
// the reads of each input gave since it was last opened: the bytes the engine's final pass read.
class ChangingInput final : public platform::ForwardingFileSystem {
 public:
  ChangingInput(platform::FileSystem& inner, std::string name, int nth, std::function<void()> change)
      : ForwardingFileSystem(inner), name_(std::move(name)), nth_(nth), change_(std::move(change)) {}

  platform::FileHandle open(std::string_view name, uint8_t mode) override {
    const platform::FileHandle handle = names_.opened(inner().open(name, mode), name);
    if (handle != platform::kNoFile) {
      read_[std::string(name)].clear();
    }
    return handle;
  }
  int32_t read(platform::FileHandle handle, std::span<std::byte> buffer) override {
    const std::string name = names_.nameOf(handle);
    if (name == name_ && ++reads_ == nth_) {
      change_();
    }
    const int32_t got = inner().read(handle, buffer);
    if (got > 0) {
      read_[name].append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(got));
    }
    return got;
  }

  std::string readOf(const std::string& name) { return read_[name]; }
  bool changed() const { return reads_ >= nth_; }

 private:
  std::string name_;  // the input that changes
  int nth_;           // before this read of it
  std::function<void()> change_;
  int reads_ = 0;
  platform::HandleNames names_;
  std::map<std::string, std::string> read_;
};

// An input is what it holds when it is opened. Another program that changes one while it is read
// (in place, out of order) never makes the output other than the sort of what was read, and never
// out of order: a block of inputs in key order found out of order sends the engine back to the
// ordinary sort, which reads the inputs again. Records appended meanwhile are not read; an input cut
// meanwhile is a failed read (216) that leaves no output. So it goes on every path: inputs merged
// straight into the output, in one memory-load, through work files.
TEST(SortMergeFiles, AnInputChangedWhileItIsReadGivesTheSortOfWhatItHeldOrFails) {
  const auto sorted = [](const std::string& bytes) { return referenceSort({bytes}, kRecordLength, 4, 8); };
  // 3,000 records an input (114 kB), read in many blocks on every path: blocks of 4 KiB fill a load,
  // and a load of 512 KiB (which holds all records) lends the merge of inputs in key order blocks
  // of 26 kB.
  constexpr uint64_t kInMemoryLoad = 512 << 10;
  constexpr size_t kBlock = 4 << 10;
  const std::string shuffledVork = randomRecords(3000, 61, 3000, 'v');
  const std::string shuffledAdded = randomRecords(3000, 62, 3000, 'a');
  const std::string vork = sorted(shuffledVork);
  const std::string added = sorted(shuffledAdded);
  std::string reversed;
  for (size_t at = vork.size(); at > 0; at -= kRecordLength) {
    reversed += vork.substr(at - kRecordLength, kRecordLength);
  }
  const std::string otherInOrder = sorted(randomRecords(3000, 63, 3000, 'o'));
  enum class Outcome {
    WhatWasRead,  // the sort of the bytes the engine's reads gave
    AsOpened,     // the sort of the inputs as they were when opened
    Shortened,    // CannotReadInput: the input is shorter than when it was opened
  };
  struct Case {
    const char* what;
    const char* input;  // the input that changes
    std::function<void(const TempDir&)> change;
    Outcome outcome;
  };
  auto rewrite = [](const TempDir& dir, const char* name, const std::string& bytes) {
    const int file = ::open(dir.file(name).c_str(), O_WRONLY);
    EXPECT_EQ(::pwrite(file, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(file);
  };
  auto cut = [](const TempDir& dir, const char* name, off_t length) {
    const int file = ::open(dir.file(name).c_str(), O_WRONLY);
    EXPECT_EQ(::ftruncate(file, length), 0);
    ::close(file);
  };
  auto append = [](const TempDir& dir, const char* name, const std::string& bytes) {
    const int file = ::open(dir.file(name).c_str(), O_WRONLY | O_APPEND);
    EXPECT_EQ(::write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(file);
  };
  const Case cases[] = {
      {"rewritten in falling order", "VORK.DAT", [&](const TempDir& d) { rewrite(d, "VORK.DAT", reversed); },
       Outcome::WhatWasRead},
      {"rewritten with other records in key order", "VORK.DAT",
       [&](const TempDir& d) { rewrite(d, "VORK.DAT", otherInOrder); }, Outcome::WhatWasRead},
      {"cut inside a record", "VORK.DAT", [&](const TempDir& d) { cut(d, "VORK.DAT", 1000); },
       Outcome::Shortened},
      {"emptied", "ADD.DAT", [&](const TempDir& d) { cut(d, "ADD.DAT", 0); }, Outcome::Shortened},
      {"grown by records in key order", "VORK.DAT",
       [&](const TempDir& d) {
         append(d, "VORK.DAT", record("ZZZZZZZZ", "late1") + record("ZZZZZZZZ", "late2"));
       },
       Outcome::AsOpened},
      {"grown by a record out of order", "ADD.DAT",
       [&](const TempDir& d) { append(d, "ADD.DAT", record("00000000", "late")); }, Outcome::AsOpened},
  };
  for (const bool inKeyOrder : {true, false}) {
    for (const Case& c : cases) {
      for (const auto& [load, threads] :
           {std::pair(kInMemoryLoad, 1), std::pair(kRunsLoad, 1), std::pair(kInMemoryLoad, 4)}) {
        SCOPED_TRACE(std::string(c.what) + (inKeyOrder ? ", in key order" : ", shuffled") +
                     (load == kRunsLoad ? ", through runs" : ", in memory") + ", " + std::to_string(threads) +
                     " threads");
        TempDir dir;
        const std::string& vorkBytes = inKeyOrder ? vork : shuffledVork;
        const std::string& addedBytes = inKeyOrder ? added : shuffledAdded;
        dir.write("VORK.DAT", vorkBytes);
        dir.write("ADD.DAT", addedBytes);
        HostFileSystem host(dir.path());
        ChangingInput files(host, c.input, 2, [&] { c.change(dir); });
        RecordingConsole console;
        SortOptions options{load, threads};
        options.blockBytes = kBlock;
        SortResult result =
            sortMerge("VORK.DAT+ADD.DAT", "N-VORK.DAT", kPlainControl, files, console, options);
        EXPECT_TRUE(files.changed());
        if (c.outcome == Outcome::Shortened) {
          EXPECT_EQ(result.status, SortStatus::CannotReadInput);
          EXPECT_EQ(result.failedFile, c.input);
          EXPECT_EQ(result.error, platform::kShorterThanOpened);
          EXPECT_EQ(entriesBesides(dir, {"VORK.DAT", "ADD.DAT"}), std::set<std::string>{});
          continue;
        }
        EXPECT_EQ(result.status, SortStatus::Ok);
        const std::string expected =
            c.outcome == Outcome::AsOpened
                ? referenceSort({vorkBytes, addedBytes}, kRecordLength, 4, 8)
                : referenceSort({files.readOf("VORK.DAT"), files.readOf("ADD.DAT")}, kRecordLength, 4, 8);
        EXPECT_EQ(static_cast<size_t>(result.count), expected.size() / kRecordLength);
        EXPECT_TRUE(dir.read("N-VORK.DAT") == expected);
        EXPECT_EQ(entriesBesides(dir, {"VORK.DAT", "ADD.DAT", "N-VORK.DAT"}), std::set<std::string>{});
      }
    }
  }
}

}  // namespace
}  // namespace rozudida::sortmerge
