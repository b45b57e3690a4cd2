// SIGKILL at the entry of the binary's file calls, through strace's injection, with an earlier
// N-VORK.DAT and N-VORK.NDX in the directory. A kill leaves the files as they were at that instant;
// they must keep the pair rule: N-VORK.DAT the earlier file or the complete merge, N-VORK.NDX
// absent or an index of the N-VORK.DAT beside it (vorkndx check), the current files untouched.
// The next run over what the kill left must complete the merge.
//
// Every call of the rare kinds is killed at; of the opens and closes, a spread over the run of those
// of its own files and of the others, so that the test stays within seconds. (Between two calls
// that change a name or a file, every kill leaves the same names.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "e2e_support.h"
#include "system_call_trace.h"
#include "temp_dir.h"

namespace rozudida::e2e {
namespace {

using Files = std::map<std::string, std::string>;  // name -> bytes

// The calls killed at, as strace names them (x86_64 and others: whichever the C library uses).
constexpr std::string_view kCalls[] = {"rename", "renameat",  "renameat2", "unlink",    "unlinkat",
                                       "fsync",  "fdatasync", "openat",    "ftruncate", "close"};
// Of the opens and closes of the files in the run's directory, this many of each, and of the others
// (the loader's, the directory's own), this many.
constexpr size_t kOwnOpensAndCloses = 10;
constexpr size_t kOtherOpensAndCloses = 4;

struct KillPoint {
  std::string call;
  int n;  // strace counts each call per thread: the n-th of the thread that makes it first
  friend bool operator<(const KillPoint& a, const KillPoint& b) {
    return std::tie(a.call, a.n) < std::tie(b.call, b.n);
  }
};

// Where to kill, from the trace of a whole run.
std::set<KillPoint> killPointsOf(const std::string& trace) {
  std::set<KillPoint> points;
  std::map<std::string, std::map<std::string, int>> counts;  // thread -> call -> calls so far
  std::map<std::string, std::vector<int>> own;               // openat, close -> numbers
  std::map<std::string, std::vector<int>> others;
  for (const Call& call : callsOf(trace)) {
    if (std::find(std::begin(kCalls), std::end(kCalls), call.name) == std::end(kCalls)) {
      continue;
    }
    const int n = ++counts[call.thread][call.name];
    if (call.name != "openat" && call.name != "close") {
      points.insert({call.name, n});
    } else {
      (call.path.starts_with("./") ? own : others)[call.name].push_back(n);
    }
  }
  // `count` of the numbers, the first and the last among them, evenly apart.
  const auto spread = [&](const std::map<std::string, std::vector<int>>& calls, size_t count) {
    for (const auto& [call, numbers] : calls) {
      for (size_t i = 0; i < count; ++i) {
        points.insert({call, numbers[i * (numbers.size() - 1) / (count - 1)]});
      }
    }
  };
  spread(own, kOwnOpensAndCloses);
  spread(others, kOtherOpensAndCloses);
  return points;
}

std::string rozudida() { return shellQuoted(binDirectory() + "/rozudida"); }

// The exit status of a merge of OTHER in `dir`, confirmed, with `environment` and under `tracer`.
int mergeIn(const testing::TempDir& dir, const std::string& environment, const std::string& tracer = {}) {
  // The shell's own "Killed" goes nowhere.
  const CommandResult result =
      runCommand("(cd " + shellQuoted(dir.path()) + " && printf Y | " + environment + " " + tracer + " " +
                 rozudida() + " OTHER >/dev/null 2>stderr.txt) 2>/dev/null; echo $?");
  return std::atoi(result.output.c_str());
}

// What `vorkndx check N-VORK.NDX N-VORK.DAT` says in `dir` when it finds the pair unsound; empty when sound.
std::string checkPair(const testing::TempDir& dir) {
  const CommandResult check =
      runCommand("cd " + shellQuoted(dir.path()) + " && " + shellQuoted(binDirectory() + "/vorkndx") +
                 " check N-VORK.NDX N-VORK.DAT 2>&1");
  return check.exitCode == 0 ? std::string() : "vorkndx check: " + linesOf(check.output + "\n").front();
}

void writeAll(const testing::TempDir& dir, const Files& files) {
  for (const auto& [name, bytes] : files) {
    dir.write(name, bytes);
  }
}

struct Setting {
  const char* what;
  bool inKeyOrder;
  const char* environment;  // of every run
  friend void PrintTo(const Setting& setting, std::ostream* out) { *out << setting.what; }
};

class KillAtEachFileCall : public ::testing::TestWithParam<Setting> {};

TEST_P(KillAtEachFileCall, KeepsThePairAndTheNextRunCompletes) {
  ROZUDIDA_REQUIRE_BINARIES();
  if (!straceWorks()) {
    GTEST_SKIP() << "strace is missing or may not trace here";
  }
  const Setting& setting = GetParam();
  Files start;
  {
    testing::TempDir made;
    makeSample(made.file("VORK.DAT"), 300, 1, setting.inKeyOrder);
    makeSample(made.file("OTHER.DAT"), 200, 2, setting.inKeyOrder);
    makeSample(made.file("EARLY.DAT"), 50, 3, setting.inKeyOrder);
    start = {{"VORK.DAT", made.read("VORK.DAT")},
             {"OTHER.DAT", made.read("OTHER.DAT")},
             {"VORK.NDX", "the current index, never opened"}};
    made.write("OTHER.DAT", made.read("EARLY.DAT"));
    ASSERT_EQ(mergeIn(made, setting.environment), 0) << made.read("stderr.txt");
    start["N-VORK.DAT"] = made.read("N-VORK.DAT");
    start["N-VORK.NDX"] = made.read("N-VORK.NDX");
  }
  const std::string merged = expectedMerge(start.at("VORK.DAT"), start.at("OTHER.DAT"));

  std::set<KillPoint> points;
  {
    testing::TempDir traced;
    writeAll(traced, start);
    std::string names;
    for (const std::string_view call : kCalls) {
      names += (names.empty() ? "" : ",") + std::string(call);
    }
    ASSERT_EQ(mergeIn(traced, setting.environment, underStrace("-f -qq -o trace.txt -e trace=" + names)), 0)
        << traced.read("stderr.txt");
    ASSERT_EQ(traced.read("N-VORK.DAT"), merged);
    points = killPointsOf(traced.read("trace.txt"));
  }
  ASSERT_FALSE(points.empty());

  std::map<std::string, int> outcomes;  // what a kill left -> kills
  std::vector<std::string> faults;
  int killed = 0;
  for (const KillPoint& point : points) {
    testing::TempDir dir;
    writeAll(dir, start);
    const std::string at = point.call + " #" + std::to_string(point.n);
    const int status =
        mergeIn(dir, setting.environment,
                underStrace("-f -qq -o /dev/null -e trace=" + point.call + " -e inject=" + point.call +
                            ":signal=SIGKILL:when=" + std::to_string(point.n)));
    if (status != 128 + 9) {
      // The run made fewer such calls than the traced one: it must have completed.
      if (status != 0 || dir.read("N-VORK.DAT") != merged) {
        faults.push_back(at + ": not killed, status " + std::to_string(status));
      }
      ++outcomes["not killed, completed"];
      continue;
    }
    ++killed;
    std::string fault;
    for (const char* name : {"VORK.DAT", "VORK.NDX", "OTHER.DAT"}) {
      if (dir.read(name) != start.at(name)) {
        fault = std::string(name) + " changed";
      }
    }
    const std::string data = dir.exists("N-VORK.DAT") ? dir.read("N-VORK.DAT") : std::string();
    const bool earlierData = data == start.at("N-VORK.DAT");
    if (fault.empty() && !earlierData && data != merged) {
      fault =
          "N-VORK.DAT of " + std::to_string(data.size()) + " bytes, neither the earlier file nor the merge";
    }
    const bool index = dir.exists("N-VORK.NDX");
    if (fault.empty() && index) {
      fault = checkPair(dir);
    }
    const std::string left = std::string(earlierData ? "the earlier N-VORK.DAT" : "the merged N-VORK.DAT") +
                             (!index                                             ? ", no N-VORK.NDX"
                              : dir.read("N-VORK.NDX") == start.at("N-VORK.NDX") ? ", the earlier N-VORK.NDX"
                                                                                 : ", a new N-VORK.NDX");
    ++outcomes[left];
    if (fault.empty()) {
      const int next = mergeIn(dir, setting.environment);
      if (next != 0) {
        fault = "the next run ends with status " + std::to_string(next) + ": " + dir.read("stderr.txt");
      } else if (dir.read("N-VORK.DAT") != merged) {
        fault = "the next run's N-VORK.DAT is not the merge";
      } else if (const std::string unsound = checkPair(dir); !unsound.empty()) {
        fault = "after the next run, " + unsound;
      }
    }
    if (!fault.empty()) {
      faults.push_back(at + " (" + left + "): " + fault);
    }
  }
  std::string summary;
  for (const auto& [left, kills] : outcomes) {
    summary += "\n  " + std::to_string(kills) + " " + left;
  }
  std::printf("%s: %zu kill points, %d killed:%s\n", setting.what, points.size(), killed, summary.c_str());
  std::string report;
  for (const std::string& fault : faults) {
    report += "\n  " + fault;
  }
  EXPECT_TRUE(faults.empty()) << faults.size() << " of " << points.size()
                              << " kills break the rule:" << report;
}

INSTANTIATE_TEST_SUITE_P(Merges, KillAtEachFileCall,
                         ::testing::Values(Setting{"inputs in key order", true, ""},
                                           Setting{"shuffled through work files", false,
                                                   "ROZUDIDA_SORT_MEMORY=8K"}),
                         [](const ::testing::TestParamInfo<Setting>& info) {
                           return info.param.inKeyOrder ? "InKeyOrder" : "ThroughWorkFiles";
                         });

}  // namespace
}  // namespace rozudida::e2e
