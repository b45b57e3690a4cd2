// End-to-end tests of vorkswap: the swap, its refusals and its lock on a merged pair that the real
// rozudida wrote, and a kill at each of its file operations followed by a second vorkswap.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "dbfiles/data_record.h"
#include "driver/start_up.h"
#include "driver/version.h"
#include "e2e_support.h"
#include "host/host_file_system.h"
#include "system_call_trace.h"
#include "temp_dir.h"

namespace rozudida::vorkswap_test {
namespace {

using e2e::linesOf;
using e2e::shellQuoted;
using testing::TempDir;

// What a directory entry is: enough to tell that a file kept its bytes, its inode and its rights.
struct Entry {
  std::string bytes;  // a file's contents; empty for a directory
  ino_t inode = 0;
  mode_t mode = 0;
  friend bool operator==(const Entry&, const Entry&) = default;
};
using Snapshot = std::map<std::string, Entry>;

Snapshot snapshotOf(const TempDir& dir) {
  Snapshot snapshot;
  DIR* listing = ::opendir(dir.path().c_str());
  if (listing == nullptr) {
    ADD_FAILURE() << "cannot list " << dir.path();
    return snapshot;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    struct stat st;
    if (name == "." || name == ".." || ::lstat(dir.file(name).c_str(), &st) != 0) {
      continue;
    }
    snapshot[name] = Entry{S_ISREG(st.st_mode) ? dir.read(name) : std::string(), st.st_ino, st.st_mode};
  }
  ::closedir(listing);
  return snapshot;
}

// The directory after a swap with backup number `number`: the current files under their backup
// names and the new pair under the current names, each the same file as before (bytes, inode,
// rights); nothing else changed.
Snapshot swapped(Snapshot before, uint32_t number) {
  const std::string suffix = ".~" + std::to_string(number) + "~";
  for (const char* name : {"VORK.DAT", "VORK.NDX"}) {
    if (before.count(name) != 0) {
      before[name + suffix] = before[name];
      before.erase(name);
    }
  }
  before["VORK.DAT"] = before.at("N-VORK.DAT");
  before["VORK.NDX"] = before.at("N-VORK.NDX");
  before.erase("N-VORK.DAT");
  before.erase("N-VORK.NDX");
  return before;
}

// The lines a swap with backup number `number` prints.
std::vector<std::string> swapLines(uint32_t number, bool withIndex = true) {
  const std::string n = std::to_string(number);
  std::vector<std::string> lines{"VORK.DAT kept as VORK.DAT.~" + n + "~"};
  if (withIndex) {
    lines.push_back("VORK.NDX kept as VORK.NDX.~" + n + "~");
  }
  lines.push_back("N-VORK.DAT renamed to VORK.DAT");
  lines.push_back("N-VORK.NDX renamed to VORK.NDX");
  return lines;
}

struct ToolRun {
  int exitCode = -1;
  std::vector<std::string> out;
  std::string err;
};

std::string program(const char* name) { return shellQuoted(e2e::binDirectory() + "/" + name); }

class VorkswapTest : public ::testing::Test {
 protected:
  // The merged pair, made once: a real merge of 300 and 100 records, beside a VORK.NDX.
  static void SetUpTestSuite() {
    if (e2e::binDirectory().empty()) {
      return;
    }
    merged_ = std::make_unique<TempDir>();
    e2e::makeSample(merged_->file("VORK.DAT"), 300, 1);
    e2e::makeSample(merged_->file("OTHER.DAT"), 100, 2);
    const e2e::CommandResult merge = e2e::runCommand("cd " + shellQuoted(merged_->path()) + " && " +
                                                     program("rozudida") + " --yes OTHER 2>&1");
    ASSERT_EQ(merge.exitCode, 0) << merge.output;
    merged_->write("VORK.NDX", "the current index");
  }
  static void TearDownTestSuite() { merged_.reset(); }

  void SetUp() override {
    ROZUDIDA_REQUIRE_BINARIES();
    ASSERT_NE(merged_, nullptr);
  }

  // A database directory as the merge left it.
  static std::unique_ptr<TempDir> mergedDirectory() {
    auto dir = std::make_unique<TempDir>();
    for (const char* name : {"VORK.DAT", "VORK.NDX", "OTHER.DAT", "N-VORK.DAT", "N-VORK.NDX"}) {
      dir->write(name, merged_->read(name));
    }
    return dir;
  }

  // Runs a program with `arguments` (shell words) in `where`, standard error kept apart.
  ToolRun runIn(const std::string& where, const char* name, const std::string& arguments = "") const {
    const std::string err = logs.file("stderr");
    const e2e::CommandResult run = e2e::runCommand("cd " + shellQuoted(where) + " && " + program(name) + " " +
                                                   arguments + " 2>" + shellQuoted(err) + " </dev/null");
    return ToolRun{run.exitCode, linesOf(run.output), logs.read("stderr")};
  }

  static std::unique_ptr<TempDir> merged_;
  TempDir logs;  // standard error, kept out of the database directory
};

std::unique_ptr<TempDir> VorkswapTest::merged_;

TEST_F(VorkswapTest, SwapsOrRefusesAndChangesNothingWhenItRefuses) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> setUp;  // may be empty
    std::string arguments;  // "DIR" stands for the database directory, given from another one
    int status;
    uint32_t backupNumber;  // the swap's, 0 when nothing must change
    bool withIndex;         // VORK.NDX exists (its backup is made)
    const char* stderrHas;  // a part of the stderr line; "" for none
  };
  const auto chmodded = [](const char* name, mode_t mode) {
    return [=](const TempDir& dir) { ASSERT_EQ(::chmod(dir.file(name).c_str(), mode), 0); };
  };
  const auto removed = [](const char* name) {
    return [=](const TempDir& dir) { ASSERT_EQ(std::remove(dir.file(name).c_str()), 0); };
  };
  const Case cases[] = {
      {"with VORK.NDX, each file keeping its rights",
       [](const TempDir& dir) {
         ASSERT_EQ(::chmod(dir.file("VORK.DAT").c_str(), 0640), 0);
         ASSERT_EQ(::chmod(dir.file("VORK.NDX").c_str(), 0604), 0);
         ASSERT_EQ(::chmod(dir.file("N-VORK.DAT").c_str(), 0600), 0);
         ASSERT_EQ(::chmod(dir.file("N-VORK.NDX").c_str(), 0620), 0);
       },
       "", 0, 1, true, ""},
      {"without VORK.NDX: no index backup", removed("VORK.NDX"), "", 0, 1, false, ""},
      {"backups numbered one past the highest of either name",
       [](const TempDir& dir) {
         dir.write("VORK.DAT.~1~", "an old backup");
         dir.write("vork.ndx.~3~", "an old index backup");
         dir.write("VORK.DAT.~7x~", "not a backup");
         dir.write("VORK.DAT.~08~", "not a backup");
         ASSERT_EQ(::mkdir(dir.file("VORK.DAT.~4~").c_str(), 0755), 0);
       },
       "", 0, 5, true, ""},
      {"the directory given", {}, "DIR", 0, 1, true, ""},
      {"--dry-run tells the same and changes nothing", {}, "--dry-run", 0, 0, true, ""},
      {"no N-VORK.DAT", removed("N-VORK.DAT"), "", 1, 0, true,
       "vorkswap: N-VORK.DAT: cannot be opened: No such file or directory (run rozudida first"},
      {"no N-VORK.NDX", removed("N-VORK.NDX"), "DIR", 1, 0, true, "/N-VORK.NDX: cannot be opened"},
      {"no VORK.DAT", removed("VORK.DAT"), "", 1, 0, true, "vorkswap: VORK.DAT: cannot be found"},
      {"a partial index, as an Escape leaves it",
       [](const TempDir& dir) {
         // The keys of the first 10 records, as the index pass stores them.
         ASSERT_EQ(std::remove(dir.file("N-VORK.NDX").c_str()), 0);
         platform::HostFileSystem files(dir.path());
         btree::BtreeEngine engine(files);
         std::vector<uint16_t> words(btree::btreeWorkAreaWords(12, 20, btree::kDefaultHeightFactor), 0);
         btree::BtreeWorkArea area(words);
         ASSERT_EQ(engine.btreeOpen("N-VORK.NDX", 12, 20, btree::kDefaultHeightFactor, area),
                   btree::BtreeStatus::Ok);
         const std::string data = dir.read("N-VORK.DAT");
         for (int32_t n = 1; n <= 10; ++n) {
           const auto bytes = std::as_bytes(std::span(data)).subspan(static_cast<size_t>(n - 1) * 38);
           const dbfiles::DataRecord record =
               dbfiles::decodeDataRecord(bytes.first<dbfiles::kDataRecordSize>());
           int32_t value = n;
           if (record.hasKey()) {
             ASSERT_EQ(engine.btreeInsert(dbfiles::IndexKey(record, n).view(), area, value),
                       btree::BtreeStatus::Ok);
           }
         }
         ASSERT_EQ(engine.btreeClose(area), 0);
       },
       "", 1, 0, true,
       "vorkswap: N-VORK.NDX: not the complete index of N-VORK.DAT: sound, but it covers records 1-10 of "
       "400 only"},
      {"a damaged index",
       [](const TempDir& dir) {
         std::string index = dir.read("N-VORK.NDX");
         index[4] = static_cast<char>(index[4] ^ 0x55);  // the root position
         dir.write("N-VORK.NDX", index);
       },
       "", 1, 0, true, "vorkswap: N-VORK.NDX: not the complete index of N-VORK.DAT: "},
      {"an index of other data", [](const TempDir& dir) { dir.write("N-VORK.DAT", dir.read("OTHER.DAT")); },
       "", 1, 0, true, "vorkswap: N-VORK.NDX: not the complete index of N-VORK.DAT: "},
      {"a read-only VORK.DAT", chmodded("VORK.DAT", 0444), "", 1, 0, true,
       "vorkswap: VORK.DAT: read-only; vorkswap does not replace a write-protected database"},
      {"a read-only VORK.NDX", chmodded("VORK.NDX", 0444), "", 1, 0, true, "vorkswap: VORK.NDX: read-only"},
      {"N-VORK.DAT a symbolic link",
       [](const TempDir& dir) {
         ASSERT_EQ(::rename(dir.file("N-VORK.DAT").c_str(), dir.file("MERGED.DAT").c_str()), 0);
         ASSERT_EQ(::symlink("MERGED.DAT", dir.file("N-VORK.DAT").c_str()), 0);
       },
       "", 1, 0, true, "vorkswap: N-VORK.DAT: a link to another file"},
      {"N-VORK.DAT a second name of VORK.DAT",
       [](const TempDir& dir) {
         ASSERT_EQ(std::remove(dir.file("N-VORK.DAT").c_str()), 0);
         ASSERT_EQ(::link(dir.file("VORK.DAT").c_str(), dir.file("N-VORK.DAT").c_str()), 0);
       },
       "", 1, 0, true, "vorkswap: N-VORK.DAT: the same file as VORK.DAT"},
      {"a record that vorkswap did not write", [](const TempDir& dir) { dir.write("VORKSWAP.JNL", "notes"); },
       "", 3, 0, true, "vorkswap: VORKSWAP.JNL: not 148 bytes long (no record of vorkswap's"},
      {"two directories", {}, "a b", 2, 0, true, "vorkswap: one directory at most"},
      {"an unknown option", {}, "--force", 2, 0, true, "vorkswap: unknown option '--force'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<TempDir> dir = mergedDirectory();
    if (c.setUp) {
      c.setUp(*dir);
    }
    const Snapshot before = snapshotOf(*dir);
    const bool elsewhere = c.arguments.find("DIR") != std::string::npos;
    std::string arguments = c.arguments;
    if (elsewhere) {
      arguments.replace(arguments.find("DIR"), 3, shellQuoted(dir->path()));
    }
    const ToolRun run = runIn(elsewhere ? logs.path() : dir->path(), "vorkswap", arguments);
    EXPECT_EQ(run.exitCode, c.status) << run.err;
    EXPECT_NE(run.err.find(c.stderrHas), std::string::npos) << run.err;
    if (c.status == 0) {
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.out, swapLines(c.backupNumber == 0 ? 1 : c.backupNumber, c.withIndex));
    } else {
      EXPECT_EQ(run.out, std::vector<std::string>{});
      EXPECT_EQ(linesOf(run.err).size(), c.status == 2 ? 2u : 1u) << run.err;
    }
    EXPECT_EQ(snapshotOf(*dir), c.backupNumber == 0 ? before : swapped(before, c.backupNumber));
  }
}

TEST_F(VorkswapTest, WaitsForNoRunOfRozudidaOrOfItselfInTheDirectory) {
  const std::unique_ptr<TempDir> dir = mergedDirectory();
  const Snapshot before = snapshotOf(*dir);
  {
    platform::HostFileSystem otherRun(dir->path());
    ASSERT_TRUE(otherRun.lockDirectory());
    const ToolRun run = runIn(dir->path(), "vorkswap");
    EXPECT_EQ(run.exitCode, 7);
    EXPECT_EQ(run.err,
              "vorkswap: another rozudida or vorkswap run is in progress in this directory (wait for it to "
              "end)\n");
    EXPECT_EQ(snapshotOf(*dir), before);
  }
  EXPECT_EQ(runIn(dir->path(), "vorkswap").exitCode, 0);
  EXPECT_EQ(snapshotOf(*dir), swapped(before, 1));
}

// Runs vorkswap in `dir` under strace, which kills it with SIGKILL as it enters the n-th call of
// `call`, before that call does anything. The exit status: 137 when it was killed.
int killedSwap(const TempDir& dir, const std::string& call, int n) {
  return e2e::runCommand("cd " + shellQuoted(dir.path()) + " && " +
                         e2e::underStrace("-f -qq -o /dev/null -e trace=" + call + " -e inject=" + call +
                                          ":signal=SIGKILL:when=" + std::to_string(n)) +
                         program("vorkswap") + " >/dev/null 2>&1")
      .exitCode;
}

// Whenever the swap is stopped, VORK.DAT is there, the current or the new data, and VORK.NDX is
// absent or the index of that data.
void expectSoundLivePair(const Snapshot& now, const Snapshot& before) {
  ASSERT_EQ(now.count("VORK.DAT"), 1u);
  const bool isNew = now.at("VORK.DAT") == before.at("N-VORK.DAT");
  EXPECT_TRUE(isNew || now.at("VORK.DAT") == before.at("VORK.DAT"));
  if (now.count("VORK.NDX") != 0) {
    EXPECT_EQ(now.at("VORK.NDX"), before.at(isNew ? "N-VORK.NDX" : "VORK.NDX"));
  }
}

// Each file operation of a swap in turn (the dynamic loader's opens too): killed as it is about to
// make it, the swap is finished by the next vorkswap into the very directory a whole swap leaves.
// While its record is there, rozudida refuses to start and changes nothing.
TEST_F(VorkswapTest, AKillAtAnyFileOperationIsFinishedByTheNextRun) {
  if (!e2e::straceWorks()) {
    GTEST_SKIP() << "strace is missing or may not trace here";
  }
  bool rozudidaRefused = false;
  for (const bool withIndex : {true, false}) {
    std::map<std::string, int> kills;
    for (const std::string call : {"openat", "link", "linkat", "unlink", "unlinkat", "rename", "renameat",
                                   "renameat2", "fsync", "fdatasync"}) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE(call + " " + std::to_string(n) + (withIndex ? "" : " without VORK.NDX"));
        const std::unique_ptr<TempDir> dir = mergedDirectory();
        if (!withIndex) {
          ASSERT_EQ(std::remove(dir->file("VORK.NDX").c_str()), 0);
        }
        const Snapshot before = snapshotOf(*dir);
        const int status = killedSwap(*dir, call, n);
        if (status == 0) {  // the swap makes fewer such calls
          EXPECT_EQ(snapshotOf(*dir), swapped(before, 1));
          break;
        }
        ASSERT_EQ(status, 137);
        ++kills[call];
        Snapshot stopped = snapshotOf(*dir);
        expectSoundLivePair(stopped, before);
        const bool recorded = stopped.count("VORKSWAP.JNL") != 0;
        if (recorded && !rozudidaRefused) {
          const ToolRun refused = runIn(dir->path(), "rozudida", "--yes OTHER");
          EXPECT_EQ(refused.exitCode, 3);
          EXPECT_EQ(
              refused.err,
              "rozudida: VORKSWAP.JNL: a swap of this database is unfinished (run vorkswap to finish the "
              "interrupted swap)\n");
          ASSERT_FALSE(refused.out.empty());
          EXPECT_EQ(refused.out[0], driver::kSwapUnfinishedLine);
          EXPECT_EQ(snapshotOf(*dir), stopped);
          rozudidaRefused = true;
        }
        const ToolRun finished = runIn(dir->path(), "vorkswap");
        if (stopped == swapped(before, 1)) {  // stopped at the last flush: the swap is whole, none is left
          EXPECT_EQ(finished.exitCode, 1) << finished.err;
          EXPECT_EQ(snapshotOf(*dir), stopped);
          continue;
        }
        EXPECT_EQ(finished.exitCode, 0) << finished.err;
        std::vector<std::string> lines = swapLines(1, withIndex);
        if (recorded) {
          lines.insert(lines.begin(), "VORKSWAP.JNL: finishing the interrupted swap");
        }
        EXPECT_EQ(finished.out, lines);
        EXPECT_EQ(snapshotOf(*dir), swapped(before, 1));
      }
    }
    // Every kind of step was stopped at least once: the record, the links, the removals, the
    // renames, the flushes.
    EXPECT_GE(kills["link"] + kills["linkat"], withIndex ? 2 : 1);
    EXPECT_GE(kills["unlink"] + kills["unlinkat"], withIndex ? 2 : 1);
    EXPECT_GE(kills["rename"] + kills["renameat"] + kills["renameat2"], 3);
    EXPECT_GE(kills["fsync"] + kills["fdatasync"], 8);
  }
  EXPECT_TRUE(rozudidaRefused);
}

// A stopped swap whose files were changed by hand meanwhile is left as it is found, and finished
// once they are put back.
TEST_F(VorkswapTest, AStoppedSwapMeetingAFileChangedByHandChangesNothing) {
  if (!e2e::straceWorks()) {
    GTEST_SKIP() << "strace is missing or may not trace here";
  }
  const std::unique_ptr<TempDir> dir = mergedDirectory();
  const Snapshot before = snapshotOf(*dir);
  ASSERT_EQ(killedSwap(*dir, "unlink", 1), 137);  // the backups are made; VORK.NDX is still there
  ASSERT_EQ(::rename(dir->file("N-VORK.DAT").c_str(), dir->file("ASIDE.DAT").c_str()), 0);
  const Snapshot changed = snapshotOf(*dir);
  const ToolRun stopped = runIn(dir->path(), "vorkswap");
  EXPECT_EQ(stopped.exitCode, 3);
  EXPECT_EQ(
      stopped.err,
      "vorkswap: N-VORK.DAT: not as the swap that VORKSWAP.JNL records leaves it (removed, added or replaced "
      "since the swap began; put it back, or finish the swap by hand as vorkswap(1) says)\n");
  EXPECT_EQ(snapshotOf(*dir), changed);
  ASSERT_EQ(::rename(dir->file("ASIDE.DAT").c_str(), dir->file("N-VORK.DAT").c_str()), 0);
  EXPECT_EQ(runIn(dir->path(), "vorkswap").exitCode, 0);
  EXPECT_EQ(snapshotOf(*dir), swapped(before, 1));
}

TEST_F(VorkswapTest, AnswersHelpAndVersionAsTheOtherTools) {
  const ToolRun help = runIn(logs.path(), "vorkswap", "--help");
  EXPECT_EQ(help.exitCode, 0);
  ASSERT_FALSE(help.out.empty());
  EXPECT_EQ(help.out[0], "usage: vorkswap [--dry-run] [DIR]");
  EXPECT_EQ(runIn(logs.path(), "vorkswap", "-h").out, help.out);
  const ToolRun version = runIn(logs.path(), "vorkswap", "--version");
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, std::vector<std::string>{"vorkswap " + std::string(driver::kVersion)});
}

}  // namespace
}  // namespace rozudida::vorkswap_test
