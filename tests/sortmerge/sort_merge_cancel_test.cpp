// A cancelled sort: the flag raised while a load is read, while work files are merged, while inputs
// in key order are merged straight into the output, or before the call. The sort must stop at its
// next block on every thread, remove every file it made, and leave the output's name as it was.
// Real files on a scratch directory; the file system is the host's, so that the files the engine
// makes are listed for the signal handlers and must come off that list again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "host/host_file_system.h"
#include "host/temporary_files.h"
#include "platform/forwarding_file_system.h"
#include "platform/handle_names.h"
#include "sort_test_support.h"
#include "sortmerge/sort_merge.h"
#include "temp_dir.h"

namespace rozudida::sortmerge {
namespace {

using namespace testing_support;
using platform::FileHandle;
using rozudida::testing::TempDir;

// Raises the cancel flag at the call a test picks, and counts what the engine still does after it.
class CancellingFiles final : public platform::ForwardingFileSystem {
 public:
  enum class Op { Read, Write };
  // True for the call that raises the flag: its kind, the name of its file, and how many calls
  // of that kind on that name came before it. Null: the flag is up from the start.
  using Trigger = std::function<bool(Op, const std::string& name, int before)>;

  CancellingFiles(platform::FileSystem& inner, Trigger trigger)
      : ForwardingFileSystem(inner), trigger_(std::move(trigger)) {
    if (!trigger_) {
      listedAtCancel = platform::listedTemporaryFiles();
      cancel.store(true);
    }
  }

  std::atomic<bool> cancel{false};
  int readsAfter = 0;          // reads begun after the flag went up
  int64_t bytesReadAfter = 0;  // bytes they asked for
  int writesAfter = 0;         // writes begun after the flag went up
  int64_t largestRead = 0;     // bytes the largest read asked for
  int64_t largestWrite = 0;    // bytes of the largest write
  int listedAtCancel = -1;     // temporary files listed when the flag went up
  std::set<std::string> made;  // every file created

  FileHandle open(std::string_view name, uint8_t mode) override {
    return names_.opened(inner().open(name, mode), name);
  }
  FileHandle create(std::string_view name, const platform::NewFileRights& rights = {}) override {
    made.insert(std::string(name));
    return names_.opened(inner().create(name, rights), name);
  }
  FileHandle createTemporary(std::string_view name, const platform::NewFileRights& rights = {}) override {
    made.insert(std::string(name));
    return names_.opened(inner().createTemporary(name, rights), name);
  }
  int32_t read(FileHandle handle, std::span<std::byte> buffer) override {
    if (note(Op::Read, handle)) {
      ++readsAfter;
      bytesReadAfter += static_cast<int64_t>(buffer.size());
    }
    largestRead = std::max(largestRead, static_cast<int64_t>(buffer.size()));
    return inner().read(handle, buffer);
  }
  int32_t write(FileHandle handle, std::span<const std::byte> bytes) override {
    if (note(Op::Write, handle)) {
      ++writesAfter;
    }
    largestWrite = std::max(largestWrite, static_cast<int64_t>(bytes.size()));
    return inner().write(handle, bytes);
  }

 private:
  // Counts the call; true when the flag was already up before it. The merge of sorted inputs
  // calls from two threads, one at a time.
  bool note(Op op, FileHandle handle) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (cancel.load()) {
      return true;
    }
    if (!trigger_) {
      return false;
    }
    const std::string name = names_.nameOf(handle);
    int& before = calls_[{op, name}];
    if (trigger_(op, name, before)) {
      listedAtCancel = platform::listedTemporaryFiles();
      cancel.store(true);
    }
    ++before;
    return false;
  }

  Trigger trigger_;
  std::mutex mutex_;
  platform::HandleNames names_;
  std::map<std::pair<Op, std::string>, int> calls_;
};

bool isWorkFile(const std::string& name) { return name.rfind("SW", 0) == 0; }

// What may still be read once the flag is up.
enum class ReadAfter {
  None,      // a load is read: its next read is not begun
  OneBlock,  // a merge: the records of the block it writes when the flag goes up, and the blocks
             // its inputs are read ahead by; here at most its largest write and two largest reads
};

struct CancelCase {
  const char* what;
  bool inKeyOrder;  // the inputs are each in key order: they are merged straight into the output
  CancellingFiles::Trigger trigger;  // null: before the call
  int leastListed;                   // temporary files at least listed when the flag goes up
  ReadAfter readAfter;
};

// The inputs, the memory-load and the block of one sort: a load holds a little less than a
// tenth of the records, so that there are eleven runs, and is read and written in several blocks.
struct CancelSizes {
  size_t records;  // of each input
  uint64_t load;
  size_t block;
};

// Sorts two inputs of `sizes` with `threads` while the case raises the flag: the sort is cancelled
// at its next block and leaves nothing behind.
void expectCancelled(const CancelCase& c, const CancelSizes& sizes, int threads) {
  const std::string earlier = "an earlier output";
  TempDir dir;
  std::string vork = randomRecords(sizes.records, 11, 1u << 30, 'v');
  std::string added = randomRecords(sizes.records, 12, 1u << 30, 'a');
  if (c.inKeyOrder) {
    vork = referenceSort({vork}, kRecordLength, 4, 8);
    added = referenceSort({added}, kRecordLength, 4, 8);
  }
  dir.write("VORK.DAT", vork);
  dir.write("ADD.DAT", added);
  dir.write("N-VORK.DAT", earlier);
  platform::HostFileSystem host(dir.path());
  CancellingFiles files(host, c.trigger);
  RecordingConsole console;
  SortOptions options;
  options.memoryLoad = sizes.load;
  options.threads = threads;
  options.cancel = &files.cancel;
  options.blockBytes = sizes.block;
  const SortResult result =
      sortMerge("VORK.DAT+ADD.DAT", "N-VORK.DAT", kPlainControl, files, console, options);

  EXPECT_EQ(result.status, SortStatus::Cancelled);
  ASSERT_TRUE(files.cancel.load()) << "the flag never went up: the case aims at no call";
  EXPECT_GE(files.listedAtCancel, c.leastListed);
  // At its next block: no write begins after the flag, nor a read of a load, and a merge reads at
  // most what one written block still needs.
  EXPECT_EQ(files.writesAfter, 0);
  EXPECT_LE(files.bytesReadAfter,
            c.readAfter == ReadAfter::None ? 0 : files.largestWrite + 2 * files.largestRead)
      << files.readsAfter << " reads";
  // Nothing left: the work files and the unfinished output are gone, and off the list.
  EXPECT_EQ(platform::listedTemporaryFiles(), 0);
  for (const std::string& name : files.made) {
    EXPECT_FALSE(dir.exists(name)) << name;
  }
  if (c.leastListed > 1) {
    EXPECT_TRUE(std::any_of(files.made.begin(), files.made.end(), isWorkFile));
  }
  EXPECT_EQ(dir.read("N-VORK.DAT"), earlier);
  EXPECT_EQ(dir.read("VORK.DAT"), vork);
  EXPECT_EQ(dir.read("ADD.DAT"), added);
}

using Op = CancellingFiles::Op;

// The n-th read of `file` (0-based) raises the flag. The first read of an input is the look at its
// key order; the reads of the loads follow.
CancellingFiles::Trigger atRead(std::string file, int n) {
  return [=](Op op, const std::string& name, int before) {
    return op == Op::Read && name == file && before == n;
  };
}

// 2,400 records of 38 bytes an input, a 32 KiB load (442 records), blocks of 4 KiB (107 records):
// a load is read in five blocks and a run written in five.
constexpr CancelSizes kSmall{2400, 32 << 10, 4 << 10};

TEST(SortMergeCancel, StopsAtTheNextBlockOnEveryThreadAndLeavesNothingBehind) {
  const auto atOutputWrite = [](Op op, const std::string& name, int before) {
    return op == Op::Write && name == "N-VORK.$00" && before == 1;
  };
  const CancelCase cases[] = {
      {"before the call", false, nullptr, 0, ReadAfter::None},
      {"while reading the second load, with a run written", false, atRead("VORK.DAT", 8), 1, ReadAfter::None},
      {"while merging the work files into the output", false, atOutputWrite, 12, ReadAfter::OneBlock},
      {"while merging the work files, at a read of a run", false, atRead("SW000001.003", 3), 12,
       ReadAfter::OneBlock},
      {"while merging inputs in key order into the output", true, atOutputWrite, 1, ReadAfter::OneBlock},
      {"while merging inputs in key order, at a read of an input", true, atRead("ADD.DAT", 8), 1,
       ReadAfter::OneBlock},
  };
  for (const int threads : {1, 4}) {
    for (const CancelCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
      expectCancelled(c, kSmall, threads);
    }
  }
}

// The block the program reads and writes in, the engine's default: 300,000 records an input
// (11.4 MB) and a 4 MiB load (56,000 records), a load read in three blocks of 1 MiB and a run
// written in three.
TEST(SortMergeCancel, StopsAtTheNextBlockOfTheDefaultSize) {
  const CancelCase c{"while reading the second load, with a run written", false, atRead("VORK.DAT", 5), 1,
                     ReadAfter::None};
  expectCancelled(c, CancelSizes{300'000, uint64_t{4} << 20, kDefaultBlockBytes}, 4);
}

}  // namespace
}  // namespace rozudida::sortmerge
