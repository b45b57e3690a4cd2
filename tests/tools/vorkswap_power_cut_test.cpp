// The swap under a power cut after each of its calls in turn: every state the disk may then be
// found in holds VORK.DAT and a live pair that belongs together, and a second vorkswap makes of
// each the directory that a whole swap leaves.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "crash_file_system.h"
#include "dbfiles/swap_record.h"
#include "host/host_file_system.h"
#include "platform/forwarding_file_system.h"
#include "swap_pair.h"
#include "temp_dir.h"
#include "vorkswap/pair_swap.h"

namespace rozudida::vorkswap {
namespace {

using platform::FileIdentity;
using testing::TempDir;

// Inodes do not survive the copy of a power-cut state into a directory: this file system gives
// each file of the copy the identity its original had, as the disk itself would have kept it.
class OriginalIdentities final : public platform::ForwardingFileSystem {
 public:
  OriginalIdentities(platform::FileSystem& inner,
                     std::map<std::pair<uint64_t, uint64_t>, FileIdentity> original)
      : ForwardingFileSystem(inner), original_(std::move(original)) {}

  bool fileIdentity(platform::FileHandle handle, FileIdentity& identity) override {
    return inner().fileIdentity(handle, identity) && (translate(identity), true);
  }
  int nameIdentity(std::string_view name, FileIdentity& identity) override {
    const int error = inner().nameIdentity(name, identity);
    if (error == 0) {
      translate(identity);
    }
    return error;
  }

 private:
  void translate(FileIdentity& identity) const {
    const auto found = original_.find({identity.device, identity.inode});
    if (found != original_.end()) {
      identity = found->second;
    }
  }
  std::map<std::pair<uint64_t, uint64_t>, FileIdentity> original_;
};

class VorkswapPowerCutTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const SwapPair pair = makeSwapPair(GetParam());
    pair_ = pair.before;
    whole_ = pair.whole;
  }

  // VORK.DAT is there, the current or the new data, and VORK.NDX is absent or its index; a record
  // is never found half written.
  void expectSound(const Files& state) const {
    ASSERT_EQ(state.count("VORK.DAT"), 1u);
    const bool isNew = state.at("VORK.DAT") == pair_.at("N-VORK.DAT");
    EXPECT_TRUE(isNew || state.at("VORK.DAT") == pair_.at("VORK.DAT"));
    if (state.count("VORK.NDX") != 0) {
      EXPECT_EQ(state.at("VORK.NDX"), pair_.at(isNew ? "N-VORK.NDX" : "VORK.NDX"));
    }
    if (state.count("VORKSWAP.JNL") != 0) {
      dbfiles::SwapRecord record;
      const std::string& bytes = state.at("VORKSWAP.JNL");
      EXPECT_EQ(dbfiles::decodeSwapRecord(std::as_bytes(std::span(bytes)), record), "");
    }
  }

  Files pair_;   // the directory before the swap
  Files whole_;  // after a whole swap
};

TEST_P(VorkswapPowerCutTest, EveryStateAfterACutIsFinishedByASecondSwap) {
  size_t statesSeen = 0;
  for (int k = 1;; ++k) {
    SCOPED_TRACE("power cut after call " + std::to_string(k));
    TempDir dir;
    writeFiles(dir, pair_);
    platform::HostFileSystem host(dir.path());
    std::map<std::string, FileIdentity> original;  // bytes -> the identity of the file that holds them
    for (const auto& [name, bytes] : pair_) {
      ASSERT_EQ(host.nameIdentity(name, original[bytes]), 0);
    }
    std::vector<testing::PowerCutState> states;
    {
      testing::CrashFileSystem files(host);
      files.crashAfter(k);
      const SwapResult first = swapPair(files, false);
      if (!files.crashed()) {
        EXPECT_EQ(first.status, exit_status::kDone) << first.failure;
        EXPECT_EQ(files.unflushedChanges(), 0u);
        ASSERT_GT(k, 10) << "a swap makes more calls than that";
        break;
      }
      states = files.powerCutStates();
    }
    for (const testing::PowerCutState& state : states) {
      SCOPED_TRACE("kept: " + state.kept);
      ++statesSeen;
      const Files found = state.files();
      expectSound(found);
      TempDir cut;
      state.materialise(cut.path());
      platform::HostFileSystem cutFiles(cut.path());
      std::map<std::pair<uint64_t, uint64_t>, FileIdentity> identities;
      for (const auto& [name, bytes] : found) {
        FileIdentity now;
        if (original.count(bytes) != 0 && cutFiles.nameIdentity(name, now) == 0) {
          identities[{now.device, now.inode}] = original[bytes];
        }
      }
      OriginalIdentities files(cutFiles, identities);
      const SwapResult second = swapPair(files, false);
      // Cut once the record had gone: the swap is whole, and nothing is left to do.
      const bool whole = found == whole_;
      EXPECT_EQ(second.status, whole ? exit_status::kNothingChanged : exit_status::kDone) << second.failure;
      EXPECT_EQ(filesIn(cut), whole_);
    }
  }
  EXPECT_GT(statesSeen, 20u);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutACurrentIndex, VorkswapPowerCutTest, ::testing::Bool());

}  // namespace
}  // namespace rozudida::vorkswap
