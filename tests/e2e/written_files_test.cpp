// The files the binary writes: where their names are left as links to the current files, no write
// ever goes through one, whether the merge completes or fails; and what a killed run leaves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "e2e_support.h"
#include "merge_check.h"
#include "stopped_run.h"
#include "temp_dir.h"

namespace rozudida::e2e {
namespace {

class LinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ROZUDIDA_REQUIRE_BINARIES();
    makeSample(dir.file("VORK.DAT"), 20000, 31);
    makeSample(dir.file("OTHER.DAT"), 20000, 32);
    dir.write("VORK.NDX", "the current index, which no run may touch");
    current = dir.read("VORK.DAT");
    added = dir.read("OTHER.DAT");
  }

  CommandResult rozudida(const std::string& prefix) {
    return runCommand("cd " + shellQuoted(dir.path()) + " && " + prefix + " printf Y | " +
                      shellQuoted(binDirectory() + "/rozudida") + " OTHER 2>stderr.txt");
  }

  bool isLink(const std::string& name) const {
    struct stat st;
    return ::lstat(dir.file(name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
  bool hasEntry(const std::string& name) const {
    struct stat st;
    return ::lstat(dir.file(name).c_str(), &st) == 0;
  }

  void expectCurrentFilesUnchanged() const {
    EXPECT_TRUE(dir.read("VORK.DAT") == current) << "VORK.DAT changed";
    EXPECT_TRUE(dir.read("OTHER.DAT") == added) << "OTHER.DAT changed";
    EXPECT_TRUE(dir.read("VORK.NDX") == "the current index, which no run may touch") << "VORK.NDX changed";
  }

  // Entries the run may have made besides the current files and its two outputs.
  std::string leftovers() const {
    return runCommand(
               "cd " + shellQuoted(dir.path()) +
               " && ls -A | grep -v -x -e VORK.DAT -e OTHER.DAT -e VORK.NDX -e N-VORK.DAT -e N-VORK.NDX"
               " -e stderr.txt -e SW000001.001")
        .output;
  }

  testing::TempDir dir;
  std::string current;
  std::string added;
};

TEST_F(LinksTest, AMergeReplacesLinksWithFilesOfItsOwn) {
  struct Case {
    const char* what;
    const char* setUp;   // shell commands in the directory
    const char* memory;  // settings before the binary
  };
  const Case cases[] = {
      {"N-VORK.DAT a symbolic link to VORK.DAT", "ln -s VORK.DAT N-VORK.DAT", ""},
      {"N-VORK.DAT a second name of VORK.DAT", "ln VORK.DAT N-VORK.DAT", ""},
      {"N-VORK.DAT a link to VORK.NDX, N-VORK.NDX one to VORK.DAT",
       "ln -s VORK.NDX N-VORK.DAT && ln -s VORK.DAT N-VORK.NDX", ""},
      {"N-VORK.DAT a link to the added file, through work files", "ln -s OTHER.DAT N-VORK.DAT",
       "ROZUDIDA_SORT_MEMORY=256K"},
      {"N-VORK.NDX a second name of VORK.NDX", "ln VORK.NDX N-VORK.NDX", ""},
      {"links that lead nowhere, a work-file name among them",
       "ln -s GONE.DAT N-VORK.DAT && ln -s GONE.NDX N-VORK.NDX && "
       "ln -s VORK.NDX SW000001.001",
       "ROZUDIDA_SORT_MEMORY=256K"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    runCommand("cd " + shellQuoted(dir.path()) + " && rm -f N-VORK.DAT N-VORK.NDX SW000001.001 && " +
               c.setUp);
    const CommandResult result = rozudida(c.memory);
    EXPECT_EQ(result.exitCode, 0) << result.output << dir.read("stderr.txt");
    EXPECT_NE(result.output.find("Finish:"), std::string::npos) << result.output;
    expectCurrentFilesUnchanged();
    expectMergedFiles(dir, current, added);
    EXPECT_FALSE(isLink("N-VORK.DAT"));
    EXPECT_FALSE(isLink("N-VORK.NDX"));
    EXPECT_FALSE(dir.exists("GONE.DAT"));
    EXPECT_FALSE(dir.exists("GONE.NDX"));
    EXPECT_EQ(leftovers(), "");
    // A work-file name left as a link stays one; otherwise no work file is left.
    EXPECT_EQ(hasEntry("SW000001.001"), std::string(c.setUp).find("SW000001.001") != std::string::npos);
    EXPECT_TRUE(!hasEntry("SW000001.001") || isLink("SW000001.001"));
  }
}

// A sort that fails (here on a file size limit, as on a full disk) leaves the link as it was and
// takes its own files away again.
TEST_F(LinksTest, AFailedMergeLeavesTheLinkAndRemovesItsFiles) {
  for (const char* memory : {"", "ROZUDIDA_SORT_MEMORY=256K"}) {
    SCOPED_TRACE(memory);
    runCommand("cd " + shellQuoted(dir.path()) + " && rm -f N-VORK.DAT N-VORK.NDX && ln VORK.DAT N-VORK.DAT");
    const CommandResult result = rozudida(std::string("ulimit -f 1000; ") + memory);
    EXPECT_EQ(result.exitCode, 5) << result.output;
    EXPECT_NE(result.output.find("Critical Error in Sort Routine!!!"), std::string::npos) << result.output;
    expectCurrentFilesUnchanged();
    EXPECT_TRUE(dir.read("N-VORK.DAT") == current);
    EXPECT_FALSE(dir.exists("N-VORK.NDX"));
    EXPECT_EQ(leftovers(), "");
    EXPECT_FALSE(hasEntry("SW000001.001"));
  }
}

// A data file to add that is a link to nothing is not found, as a missing file is.
TEST_F(LinksTest, ALinkToNothingIsNoFileToAdd) {
  runCommand("cd " + shellQuoted(dir.path()) + " && ln -s GONE.DAT LOST.DAT");
  const CommandResult result = runCommand("cd " + shellQuoted(dir.path()) + " && printf Y | " +
                                          shellQuoted(binDirectory() + "/rozudida") + " LOST 2>stderr.txt");
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_NE(result.output.find("LOST.DAT not found!!!"), std::string::npos) << result.output;
  expectCurrentFilesUnchanged();
  EXPECT_FALSE(hasEntry("N-VORK.DAT"));
}

// A run killed in the index pass leaves no N-VORK.NDX: the index is built under a name of its own
// (N-VORK.$I0) and takes its name only once closed, complete. That file stays behind, and the next
// run builds its index under the next name and leaves the first as it is.
TEST(KilledRun, LeavesNoIndexOnlyItsTemporaryFile) {
  ROZUDIDA_REQUIRE_BINARIES();
  testing::TempDir dir;
  makeSample(dir.file("VORK.DAT"), 300000, 41);
  makeSample(dir.file("OTHER.DAT"), 300000, 42);
  const std::string current = dir.read("VORK.DAT"), added = dir.read("OTHER.DAT");
  const std::string binary = shellQuoted(binDirectory() + "/rozudida");
  // Killed once the index's file has passed 1 MiB, in the pass: it has not taken its name.
  dir.write("answers", "Y");
  const pid_t pid = launch({dir.path(), {"rozudida", "OTHER"}, "answers", "/dev/null", "/dev/null", {}});
  ASSERT_GT(pid, 0);
  const std::string temporaryIndex = dir.file("N-VORK.$I0");
  const bool stopped = stopWhen(
      pid,
      [&] {
        struct stat st;
        return ::stat(temporaryIndex.c_str(), &st) == 0 && st.st_size >= 1048576;
      },
      [&] { return pathExists(temporaryIndex) && !pathExists(dir.file("N-VORK.NDX")); });
  if (stopped) {
    ::kill(pid, SIGKILL);
  }
  const int status = continueToEnd(pid);
  ASSERT_TRUE(stopped) << "the run left the index pass before it could be killed in it";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_FALSE(dir.exists("N-VORK.NDX"));
  EXPECT_TRUE(dir.exists("N-VORK.$I0"));
  const std::string leftover = dir.read("N-VORK.$I0");

  const CommandResult again = runCommand("cd " + shellQuoted(dir.path()) + " && printf Y | " + binary +
                                         " OTHER >/dev/null 2>&1; echo $?");
  EXPECT_EQ(again.output, "0\n");
  expectMergedFiles(dir, current, added);
  EXPECT_FALSE(dir.exists("N-VORK.$I1"));
  EXPECT_TRUE(dir.read("N-VORK.$I0") == leftover) << "the killed run's file, untouched";
}

}  // namespace
}  // namespace rozudida::e2e
