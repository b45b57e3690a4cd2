// Power cuts at every call of small merges, each with an earlier N-VORK.DAT and N-VORK.NDX in the
// directory. After each, every state the disk may be found in must keep the pair rule: N-VORK.NDX
// absent or a sound index of the N-VORK.DAT beside it (of all its records or of its first ones),
// never of other data, and N-VORK.DAT the earlier file or the complete merge; VORK.DAT, VORK.NDX
// and the added file as they were; and a next run over that state completes the merge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "btree/index_check.h"
#include "crash_file_system.h"
#include "driver/index_step.h"
#include "driver/merge_run.h"
#include "driver_fixture.h"
#include "fake_keyboard.h"
#include "fake_platform_parts.h"
#include "host/host_file_system.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "sortmerge/sort_merge.h"
#include "temp_dir.h"

namespace rozudida::driver {
namespace {

using testing::CrashFileSystem;
using testing::PowerCutState;
using testing::TempDir;
using Files = std::map<std::string, std::string>;  // name -> bytes

// `count` records with keys drawn from `seed` (every seventh without a key, a few keys twice), in
// key order when `sorted`.
std::string someRecords(int count, uint32_t seed, bool sorted) {
  std::vector<std::string> records;
  uint32_t state = seed;
  for (int i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    char key[9];
    std::snprintf(key, sizeof key, "%08X", (state >> 8) % 24 * 0x01010101u + 0x10000000u);
    const std::string name =
        "S" + std::to_string(seed % 10) + "R" + (i < 10 ? "0" : "") + std::to_string(i) + ".ZIP";
    records.push_back(dataRecord(i % 7 == 3 ? "00000000" : key, name));
  }
  if (sorted) {
    std::stable_sort(records.begin(), records.end(), [](const std::string& a, const std::string& b) {
      return a.substr(4, 8) < b.substr(4, 8);
    });
  }
  std::string bytes;
  for (const std::string& record : records) {
    bytes += record;
  }
  return bytes;
}

// One merge of OTHER into the directory of `files`, confirmed at the prompt.
RunResult mergeOnce(platform::FileSystem& files, uint64_t sortMemoryLoad) {
  platform::Screen screen;
  testing::FakeDisplay display;
  testing::FakeKeyboard keyboard;
  keyboard.answer('Y');
  testing::FakeClock clock;
  testing::FakeMemoryFigures memory;
  platform::Platform platform{screen, display, keyboard, files, clock, memory, {"OTHER"}};
  RunOptions options;
  options.sortMemoryLoad = sortMemoryLoad;
  options.sortThreads = 1;
  return runMerge(platform, options);
}

void writeAll(const TempDir& dir, const Files& files) {
  for (const auto& [name, bytes] : files) {
    dir.write(name, bytes);
  }
}

// What N-VORK.NDX in `dir` is not, beside the data file `dataName` there, as vorkndx check and
// vorkswap judge it: empty when it is the sound index of all of its records, or (`partialToo`) of
// its first ones.
std::string indexFault(const TempDir& dir, const std::string& dataName, bool partialToo = true) {
  platform::HostFileSystem files(dir.path());
  const btree::IndexCheck check = btree::checkIndex(files, std::string(kIndexFile), dataName);
  if (check.passed() || (partialToo && check.partial())) {
    return {};
  }
  return "N-VORK.NDX is not the index of " + dataName + ": " + check.firstReason();
}

class PowerCutTest : public ::testing::Test {
 protected:
  struct Setting {
    const char* what;
    bool sorted;              // inputs in key order: merged straight into N-VORK.$00
    uint64_t sortMemoryLoad;  // 0: sized to the input, one load
  };

  // The whole sweep for one setting: the crash after each counted call in turn.
  void sweep(const Setting& setting) {
    SCOPED_TRACE(setting.what);
    Files start{{"VORK.DAT", someRecords(12, 1, setting.sorted)},
                {"VORK.NDX", "the current index, never opened"},
                {"OTHER.DAT", someRecords(12, 2, setting.sorted)}};
    // The earlier pair: a complete merge of other data.
    Files earlier = start;
    earlier["OTHER.DAT"] = someRecords(5, 3, setting.sorted);
    const Files earlierPair = completedRun(earlier, setting.sortMemoryLoad);
    start["N-VORK.DAT"] = earlierPair.at("N-VORK.DAT");
    start["N-VORK.NDX"] = earlierPair.at("N-VORK.NDX");
    const Files completed = completedRun(start, setting.sortMemoryLoad);
    ASSERT_NE(completed.at("N-VORK.DAT"), start.at("N-VORK.DAT"));
    merged_ = completed.at("N-VORK.DAT");

    int calls = 0;
    {
      TempDir dir;
      writeAll(dir, start);
      platform::HostFileSystem host(dir.path());
      CrashFileSystem files(host);
      ASSERT_EQ(mergeOnce(files, setting.sortMemoryLoad).end, RunEnd::Finished);
      calls = static_cast<int>(files.calls().size());
    }
    std::set<Files> checked;
    // Each fault once per crash point, with the first state that shows it and how many do.
    struct Fault {
      std::string text;
      std::string kept;
      int states = 0;
    };
    std::map<int, std::vector<Fault>> faults;
    int faultyStates = 0;
    std::vector<std::string> calledAt;
    for (int k = 1; k <= calls; ++k) {
      const std::vector<PowerCutState> states = crashAfter(k, start, setting.sortMemoryLoad, calledAt);
      for (const PowerCutState& state : states) {
        if (!checked.insert(state.files()).second) {
          continue;  // seen after an earlier call
        }
        const std::string text = stateFault(state, start);
        if (text.empty()) {
          continue;
        }
        ++faultyStates;
        std::vector<Fault>& atK = faults[k];
        auto same = std::find_if(atK.begin(), atK.end(), [&](const Fault& f) { return f.text == text; });
        if (same == atK.end()) {
          same = atK.insert(atK.end(), Fault{text, state.kept});
        }
        ++same->states;
      }
    }
    std::string report;
    for (const auto& [k, atK] : faults) {
      for (const Fault& fault : atK) {
        report += "\n  after call " + std::to_string(k) + " (" + calledAt[static_cast<size_t>(k) - 1] +
                  "): " + fault.text + "; " + std::to_string(fault.states) + " state(s), the first keeping " +
                  fault.kept;
      }
    }
    EXPECT_TRUE(faults.empty()) << faultyStates << " of " << checked.size()
                                << " states left by a power cut after "
                                << "one of " << calls << " calls break the rule:" << report;
  }

  // The states a power cut after the k-th call of a run over `start` may leave; the call's record
  // goes to `calledAt`.
  static std::vector<PowerCutState> crashAfter(int k, const Files& start, uint64_t sortMemoryLoad,
                                               std::vector<std::string>& calledAt) {
    TempDir dir;
    writeAll(dir, start);
    platform::HostFileSystem host(dir.path());
    CrashFileSystem files(host);
    files.crashAfter(k);
    (void)mergeOnce(files, sortMemoryLoad);  // how the run ends is not judged
    calledAt.push_back(files.calls().at(static_cast<size_t>(k) - 1));
    return files.powerCutStates();
  }

  // The files of a directory that held `files` after a completed merge.
  Files completedRun(const Files& files, uint64_t sortMemoryLoad) {
    TempDir dir;
    writeAll(dir, files);
    platform::HostFileSystem host(dir.path());
    EXPECT_EQ(mergeOnce(host, sortMemoryLoad).end, RunEnd::Finished);
    Files after = files;
    after["N-VORK.DAT"] = dir.read("N-VORK.DAT");
    after["N-VORK.NDX"] = dir.read("N-VORK.NDX");
    return after;
  }

  // What the state breaks of the rule, or empty.
  std::string stateFault(const PowerCutState& state, const Files& start) {
    for (const char* name : {"VORK.DAT", "VORK.NDX", "OTHER.DAT"}) {
      if (state.read(name) != start.at(name)) {
        return std::string(name) + " changed";
      }
    }
    const std::optional<std::string> data = state.read("N-VORK.DAT");
    if (!data) {
      return "no N-VORK.DAT";
    }
    const bool isEarlier = *data == start.at("N-VORK.DAT");
    if (!isEarlier && *data != merged_) {
      return "N-VORK.DAT of " + std::to_string(data->size()) +
             " bytes, neither the earlier file nor the merge";
    }
    TempDir dir;
    state.materialise(dir.path());
    if (state.read("N-VORK.NDX")) {
      std::string fault = indexFault(dir, "N-VORK.DAT");
      if (!fault.empty()) {
        // Beside the state's files, only for the check.
        dir.write("OTHER-N-VORK.DAT", isEarlier ? merged_ : start.at("N-VORK.DAT"));
        const bool ofOther = indexFault(dir, "OTHER-N-VORK.DAT").empty();
        return fault + (isEarlier ? " (the earlier N-VORK.DAT)" : " (the merge)") +
               (ofOther ? "; it indexes the other N-VORK.DAT" : "");
      }
    }
    return nextRunFault(dir);
  }

  // What a next run over the state fails to do: complete the merge.
  std::string nextRunFault(const TempDir& dir) {
    platform::HostFileSystem files(dir.path());
    const RunResult result = mergeOnce(files, 0);
    if (result.end != RunEnd::Finished) {
      return "the next run ends with status " + std::to_string(result.exitCode);
    }
    if (dir.read("N-VORK.DAT") != merged_) {
      return "the next run's N-VORK.DAT is not the merge";
    }
    const std::string fault = indexFault(dir, "N-VORK.DAT", false);
    return fault.empty() ? fault : "after the next run, " + fault;
  }

  std::string merged_;  // N-VORK.DAT as a completed run writes it
};

TEST_F(PowerCutTest, InputsInKeyOrder) { sweep({"inputs in key order", true, 0}); }

TEST_F(PowerCutTest, ShuffledInOneLoad) { sweep({"shuffled in one load", false, 0}); }

// Loads of twelve records: two runs through work files, then the final merge.
TEST_F(PowerCutTest, ShuffledThroughWorkFiles) {
  sweep({"shuffled through work files", false, 12 * sortmerge::kMinimumMemoryLoad});
}

}  // namespace
}  // namespace rozudida::driver
