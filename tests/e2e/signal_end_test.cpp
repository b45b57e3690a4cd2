// Signals sent to the binary while its sort runs: a request to end stops the sort at once, the run
// ends through the quit path and then by the signal, and no work file and no unfinished output is
// left; a second request while the first is honoured, in the sort or in the index pass, still
// removes the run's temporary files before the process dies. Each run is caught in its step by
// stopping it (SIGSTOP) as soon as a file of that step shows, so the signals always land there,
// however fast the machine.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "e2e_support.h"
#include "stopped_run.h"
#include "temp_dir.h"

namespace rozudida::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The names of the run's temporary files in the directory that start with `prefix`: "SW" for work
// files, "N-VORK.$" for those and the outputs before they take their names.
std::vector<std::string> temporaryFiles(const testing::TempDir& dir, std::string_view prefix = "") {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if ((name.rfind("SW", 0) == 0 || name.rfind("N-VORK.$", 0) == 0) && name.rfind(prefix, 0) == 0) {
      found.push_back(name);
    }
  }
  return found;
}

struct SignalCase {
  const char* what;
  bool inKeyOrder;          // the databases are in key order: merged straight into N-VORK.$00
  const char* threads;      // ROZUDIDA_THREADS
  std::vector<int> sent;    // sent while the run is stopped, in this order
  std::vector<int> diesOf;  // the signals it may end by (two pending ones may come either way)
  const char* stopAt;       // the run is stopped once temporary files of this name show...
  size_t filesAtStop;       // ...this many at least
  const char* left;         // the end of the one line on standard error: what the run left
};

// Starts the run in `dir`, answered Y, with `environment`, and stops it (SIGSTOP) once at least
// `filesAtStop` of its temporary files named `stopAt`... show, and are still there once it is
// stopped, so that it stopped in that step, not just after it. The process id; -1 when the run
// ended before it could be caught.
pid_t startAndCatch(const testing::TempDir& dir, std::vector<std::string> environment,
                    std::string_view stopAt, size_t filesAtStop) {
  dir.write("answers", "Y");
  const pid_t pid = launch(
      {dir.path(), {"rozudida", "OTHER"}, "answers", "stdout.txt", "stderr.txt", std::move(environment)});
  if (pid <= 0) {
    return -1;
  }
  if (!stopWhen(
          pid, [&] { return temporaryFiles(dir, stopAt).size() >= filesAtStop; },
          [&] { return !temporaryFiles(dir, stopAt).empty(); })) {
    continueToEnd(pid);
    return -1;
  }
  return pid;
}

// Standard error holds one line, the stop by one of the signals sent, ending in `left`.
void expectOneStopLine(const std::string& error, std::string_view left) {
  EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
  EXPECT_TRUE(error.starts_with("rozudida: stopped by signal ")) << error;
  EXPECT_TRUE(error.ends_with(std::string(left) + "\n")) << error;
}

TEST(SignalEndTest, ARequestToEndStopsTheSortAtOnceAndLeavesNoFileOfIt) {
  ROZUDIDA_REQUIRE_BINARIES();
  // N-VORK.$00 is the output of the sort before it takes its name, N-VORK.$I0 the index before.
  // The second of two signals ends the run from its handler, with the line prepared for that
  // moment: in the index pass the handler names the merge.
  constexpr const char* kNothing = "; nothing was written";
  // clang-format off
  const SignalCase cases[] = {
      {"SIGTERM in a sort through work files, one thread",
       false, "1", {SIGTERM}, {SIGTERM}, "SW", 12, kNothing},
      {"SIGTERM in a sort through work files, four threads",
       false, "4", {SIGTERM}, {SIGTERM}, "SW", 12, kNothing},
      {"SIGINT in the merge of databases in key order",
       true, "4", {SIGINT}, {SIGINT}, "N-VORK.$0", 1, kNothing},
      {"SIGHUP, then SIGTERM at once, in the sort: the second ends it",
       false, "4", {SIGHUP, SIGTERM}, {SIGHUP, SIGTERM}, "SW", 12, kNothing},
      {"SIGHUP, then SIGTERM at once, in the index pass",
       true, "4", {SIGHUP, SIGTERM}, {SIGHUP, SIGTERM}, "N-VORK.$I", 1,
       "; N-VORK.DAT is complete, there is no N-VORK.NDX (run rozudida again)"},
  };
  // clang-format on
  // 1,500,000 records each (57 MB), made once in key order and once not; a 4 MiB load makes
  // about 50 work files.
  testing::TempDir data;
  struct Pair {
    std::string current;
    std::string added;
  };
  Pair pairs[2];
  for (const bool inKeyOrder : {false, true}) {
    const std::string kind = inKeyOrder ? "ordered" : "shuffled";
    ASSERT_TRUE(std::filesystem::create_directory(data.file(kind)));
    makeSample(data.file(kind + "/VORK.DAT"), 1500000, 21, inKeyOrder);
    makeSample(data.file(kind + "/OTHER.DAT"), 1500000, 22, inKeyOrder);
    pairs[inKeyOrder] = {data.read(kind + "/VORK.DAT"), data.read(kind + "/OTHER.DAT")};
  }
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const std::string& current = pairs[c.inKeyOrder].current;
    const std::string& added = pairs[c.inKeyOrder].added;
    dir.write("VORK.DAT", current);
    dir.write("OTHER.DAT", added);
    const std::string earlier = "an earlier N-VORK.DAT";
    dir.write("N-VORK.DAT", earlier);
    dir.write("N-VORK.NDX", "an earlier N-VORK.NDX");

    const pid_t pid =
        startAndCatch(dir, {"ROZUDIDA_SORT_MEMORY=4M", std::string("ROZUDIDA_THREADS=") + c.threads},
                      c.stopAt, c.filesAtStop);
    ASSERT_GT(pid, 0) << "the run ended before it could be caught";
    for (const int signalNumber : c.sent) {
      ASSERT_EQ(::kill(pid, signalNumber), 0);
    }
    const Clock::time_point sent = Clock::now();
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    std::printf("[ signal   ] %s: ended %lld ms after the signal\n", c.what,
                static_cast<long long>(took.count()));

    // Ended by a signal sent (a shell reports 128 + n), not by anything else.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status) << ": "
                                     << dir.read("stderr.txt");
    EXPECT_NE(std::find(c.diesOf.begin(), c.diesOf.end(), WTERMSIG(status)), c.diesOf.end())
        << WTERMSIG(status);
    EXPECT_EQ(temporaryFiles(dir), std::vector<std::string>{});
    // No index took the name. A sort stopped never finished: both earlier files are as they were
    // (an Escape would have deleted the index). The pass began only once the index was gone.
    if (std::string_view(c.stopAt) == "N-VORK.$I") {
      EXPECT_EQ(dir.read("N-VORK.DAT").size(), current.size() + added.size());
      EXPECT_FALSE(dir.exists("N-VORK.NDX"));
    } else {
      EXPECT_TRUE(dir.read("N-VORK.DAT") == earlier);
      EXPECT_EQ(dir.read("N-VORK.NDX"), "an earlier N-VORK.NDX");
    }
    EXPECT_TRUE(dir.read("VORK.DAT") == current);
    EXPECT_TRUE(dir.read("OTHER.DAT") == added);
    expectOneStopLine(dir.read("stderr.txt"), c.left);
    if (c.sent.size() == 1) {
      // Through the quit path: the final screen was written, with no failure report.
      const std::string screen = dir.read("stdout.txt");
      EXPECT_NE(screen.find("Sort/Merge"), std::string::npos) << screen;
      EXPECT_EQ(screen.find("Critical Error"), std::string::npos) << screen;
    }
  }
}

// A second SIGTERM a moment after the first, while the sort stops and removes its work files, or
// once the run is past that: whichever path ends the run, it ends by the signal with one line on
// standard error.
TEST(SignalEndTest, ASecondRequestToEndAMomentAfterTheFirstStillEndsWithItsLine) {
  ROZUDIDA_REQUIRE_BINARIES();
  testing::TempDir data;
  makeSample(data.file("VORK.DAT"), 600000, 23, false);
  makeSample(data.file("OTHER.DAT"), 600000, 24, false);
  for (const int gapMicroseconds : {0, 200, 1000, 2000}) {
    SCOPED_TRACE(std::to_string(gapMicroseconds) + " us between the signals");
    testing::TempDir dir;
    runCommand("cp " + shellQuoted(data.file("VORK.DAT")) + " " + shellQuoted(data.file("OTHER.DAT")) + " " +
               shellQuoted(dir.path()));
    dir.write("N-VORK.DAT", "an earlier N-VORK.DAT");
    const pid_t pid = startAndCatch(dir, {"ROZUDIDA_SORT_MEMORY=2M", "ROZUDIDA_THREADS=1"}, "SW", 12);
    ASSERT_GT(pid, 0) << "the run ended before it could be caught";
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    std::this_thread::sleep_for(std::chrono::microseconds(gapMicroseconds));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(dir.read("stderr.txt"), "rozudida: stopped by signal 15 (" + std::string(strsignal(SIGTERM)) +
                                          "); nothing was written\n");
    EXPECT_EQ(temporaryFiles(dir), std::vector<std::string>{});
    EXPECT_TRUE(dir.read("N-VORK.DAT") == "an earlier N-VORK.DAT");
  }
}

}  // namespace
}  // namespace rozudida::e2e
