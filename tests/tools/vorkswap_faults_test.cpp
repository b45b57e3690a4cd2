// A call of the swap that fails: before the backups are in place everything is undone and the
// directory is as it was (status 1); after, the swap stays recorded (status 3) and the next run,
// the cause gone, finishes it.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "faulty_file_system.h"
#include "host/host_file_system.h"
#include "platform/forwarding_file_system.h"
#include "swap_pair.h"
#include "temp_dir.h"
#include "vorkswap/pair_swap.h"

namespace rozudida::vorkswap {
namespace {

using testing::FileOp;
using testing::TempDir;

TEST(VorkswapFaults, AFailureBeforeTheBackupsUndoesAllAndOneAfterIsFinishedLater) {
  struct Case {
    FileOp op;
    int n;  // the n-th call of op fails
    int status;
    const char* failure;  // the start of the line
  };
  const Case cases[] = {
      {FileOp::Flush, 1, exit_status::kNothingChanged, "N-VORK.DAT: cannot be flushed"},
      {FileOp::Create, 1, exit_status::kNothingChanged, "VORKSWAP.$$$: cannot be created"},
      {FileOp::Write, 1, exit_status::kNothingChanged, "VORKSWAP.$$$: cannot be written"},
      {FileOp::Replace, 1, exit_status::kNothingChanged, "VORKSWAP.$$$: cannot be renamed to VORKSWAP.JNL"},
      {FileOp::FlushDirectory, 1, exit_status::kNothingChanged,
       "VORKSWAP.JNL: its directory cannot be flushed"},
      {FileOp::Link, 1, exit_status::kNothingChanged,
       "VORK.DAT.~1~: cannot be linked to VORK.DAT (nothing changed)"},
      {FileOp::Link, 2, exit_status::kNothingChanged,
       "VORK.NDX.~1~: cannot be linked to VORK.NDX (nothing changed)"},
      {FileOp::FlushDirectory, 2, exit_status::kNothingChanged,
       "VORK.DAT: its directory cannot be flushed (nothing changed)"},
      {FileOp::Remove, 1, exit_status::kUnfinished,
       "VORK.NDX: cannot be removed: Permission denied (the swap stays recorded in VORKSWAP.JNL; run "
       "vorkswap "
       "again once the cause is mended)"},
      {FileOp::Replace, 2, exit_status::kUnfinished, "N-VORK.DAT: cannot be renamed to VORK.DAT"},
      {FileOp::Replace, 3, exit_status::kUnfinished, "N-VORK.NDX: cannot be renamed to VORK.NDX"},
      {FileOp::FlushDirectory, 4, exit_status::kUnfinished, "VORK.DAT: its directory cannot be flushed"},
      {FileOp::Remove, 2, exit_status::kUnfinished, "VORKSWAP.JNL: cannot be removed"},
  };
  const SwapPair pair = makeSwapPair(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    TempDir dir;
    writeFiles(dir, pair.before);
    SwapResult result;
    {
      platform::HostFileSystem host(dir.path());
      testing::FaultyFileSystem files(host);
      files.failAt(c.op, c.n);
      result = swapPair(files, false);
    }
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.failure.rfind(c.failure, 0), 0u) << result.failure;
    if (c.status == exit_status::kNothingChanged) {
      EXPECT_EQ(result.lines, std::vector<std::string>{});
      EXPECT_EQ(filesIn(dir), pair.before);
      continue;
    }
    EXPECT_EQ(filesIn(dir).count("VORKSWAP.JNL"), 1u);
    platform::HostFileSystem host(dir.path());
    const SwapResult again = swapPair(host, false);
    EXPECT_EQ(again.status, exit_status::kDone) << again.failure;
    ASSERT_FALSE(again.lines.empty());
    EXPECT_EQ(again.lines.front(), "VORKSWAP.JNL: finishing the interrupted swap");
    EXPECT_EQ(filesIn(dir), pair.whole);
  }
}

// A search that fails cannot tell that nothing is there: not that VORK.DAT is writable, nor which
// backup numbers are taken. The swap is refused with the search's reason, nothing changed.
TEST(VorkswapFaults, AFailedSearchIsARefusalWithItsReason) {
  // Every search of `pattern` fails, as the host's does for a directory that cannot be read.
  class SearchFails final : public platform::ForwardingFileSystem {
   public:
    SearchFails(platform::FileSystem& inner, std::string pattern)
        : ForwardingFileSystem(inner), pattern_(std::move(pattern)) {}
    std::vector<platform::DirEntry> find(std::string_view pattern, uint8_t attributes) override {
      failed_ = pattern == pattern_;
      return failed_ ? std::vector<platform::DirEntry>{} : inner().find(pattern, attributes);
    }
    int lastFindError() const override { return failed_ ? EACCES : inner().lastFindError(); }

   private:
    std::string pattern_;
    bool failed_ = false;
  };
  const SwapPair pair = makeSwapPair(true);
  for (const auto& [pattern, failure] :
       {std::pair<std::string, std::string>{"VORK.DAT",
                                            "VORK.DAT: cannot be looked at: Permission denied "
                                            "(nothing changed)"},
        {"VORK.*",
         "VORK.*: the backups cannot be listed: Permission denied (vorkswap numbers a backup "
         "after the highest there; nothing changed)"}}) {
    SCOPED_TRACE(pattern);
    TempDir dir;
    writeFiles(dir, pair.before);
    platform::HostFileSystem host(dir.path());
    SearchFails files(host, pattern);
    const SwapResult result = swapPair(files, false);
    EXPECT_EQ(result.status, exit_status::kNothingChanged);
    EXPECT_EQ(result.failure, failure);
    EXPECT_EQ(filesIn(dir), pair.before);
  }
}

}  // namespace
}  // namespace rozudida::vorkswap
