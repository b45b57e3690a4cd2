// The swap under a power cut after each of its calls in turn: every state the disk may then be
// found in holds VORK.DAT and a live pair that belongs together, and a second vorkswap makes of
// each the directory that a whole swap leaves.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "crash_file_system.h"
#include "dbfiles/data_record.h"
#include "dbfiles/swap_record.h"
#include "forwarding_file_system.h"
#include "platform/host_file_system.h"
#include "temp_dir.h"
#include "vorkswap/pair_swap.h"

namespace rozudida::vorkswap {
namespace {

using platform::FileIdentity;
using testing::TempDir;
using Files = std::map<std::string, std::string>;  // name -> bytes

std::string dataRecord(const char* key, const char* name) {
  std::string record = std::string("HEAD") + key + name;
  record.resize(dbfiles::kDataRecordSize, '.');
  return record;
}

// Inodes do not survive the copy of a power-cut state into a directory: this file system gives
// each file of the copy the identity its original had, as the disk itself would have kept it.
class OriginalIdentities final : public testing::ForwardingFileSystem {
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
  // The pair of a merge of two records into four, N-VORK.NDX a complete index of N-VORK.DAT.
  void SetUp() override {
    pair_["VORK.DAT"] = dataRecord("11111111", "CURRENT.ZIP") + dataRecord("33333333", "CURRENT.ZIP");
    if (GetParam()) {
      pair_["VORK.NDX"] = "the current index";
    }
    pair_["N-VORK.DAT"] = dataRecord("11111111", "CURRENT.ZIP") + dataRecord("22222222", "ADDED.ZIP") +
                          dataRecord("00000000", "NOKEY.ZIP") + dataRecord("33333333", "CURRENT.ZIP");
    TempDir scratch;
    scratch.write("N-VORK.DAT", pair_["N-VORK.DAT"]);
    platform::HostFileSystem files(scratch.path());
    btree::BtreeEngine engine(files);
    std::vector<uint16_t> words(btree::btreeWorkAreaWords(12, 20, btree::kDefaultHeightFactor), 0);
    btree::BtreeWorkArea area(words);
    ASSERT_EQ(engine.btreeOpen("N-VORK.NDX", 12, 20, btree::kDefaultHeightFactor, area),
              btree::BtreeStatus::Ok);
    for (int32_t n = 1; n <= 4; ++n) {
      const std::string bytes = pair_["N-VORK.DAT"].substr(
          static_cast<size_t>(n - 1) * dbfiles::kDataRecordSize, dbfiles::kDataRecordSize);
      const dbfiles::DataRecord record =
          dbfiles::decodeDataRecord(std::as_bytes(std::span(bytes)).first<dbfiles::kDataRecordSize>());
      int32_t value = n;
      if (record.hasKey()) {
        ASSERT_EQ(engine.btreeInsert(dbfiles::IndexKey(record, n).view(), area, value),
                  btree::BtreeStatus::Ok);
      }
    }
    ASSERT_EQ(engine.btreeClose(area), 0);
    pair_["N-VORK.NDX"] = scratch.read("N-VORK.NDX");

    whole_["VORK.DAT"] = pair_["N-VORK.DAT"];
    whole_["VORK.NDX"] = pair_["N-VORK.NDX"];
    whole_["VORK.DAT.~1~"] = pair_["VORK.DAT"];
    if (GetParam()) {
      whole_["VORK.NDX.~1~"] = pair_["VORK.NDX"];
    }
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
    for (const auto& [name, bytes] : pair_) {
      dir.write(name, bytes);
    }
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
      Files after;
      for (const auto& entry : cutFiles.find("*", platform::attribute::kNormal)) {
        after[entry.name] = cut.read(entry.name);
      }
      EXPECT_EQ(after, whole_);
    }
  }
  EXPECT_GT(statesSeen, 20u);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutACurrentIndex, VorkswapPowerCutTest, ::testing::Bool());

}  // namespace
}  // namespace rozudida::vorkswap
