// The binary's outputs taken away by another program during the index pass: the run directory
// removed, the merge (N-VORK.$00 until the pass ends) renamed away or replaced. The run must not
// end with "Finish:" and status 0 over files that are not there, but with the fatal file error
// (status 1) that says so, and no index.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "e2e_support.h"
#include "stopped_run.h"
#include "temp_dir.h"

namespace rozudida::e2e {
namespace {

TEST(VanishedFilesTest, AnOutputTakenAwayDuringTheIndexPassIsAFatalFileError) {
  ROZUDIDA_REQUIRE_BINARIES();
  struct Case {
    const char* what;
    const char* act;  // shell commands run in the run's directory while the run is stopped
    const char* line;
    const char* file;  // the file the stderr line is about
  };
  const Case cases[] = {
      {"rm -rf of the directory", "rm -rf \"$PWD\"",
       "*Fatal file error: N-VORK.$00 has gone: No such file or directory", "N-VORK.$00"},
      {"the merge renamed away", "mv N-VORK.\\$00 ../MOVED.DAT",
       "*Fatal file error: N-VORK.$00 has gone: No such file or directory", "N-VORK.$00"},
      {"the merge replaced by a copy", "cp N-VORK.\\$00 COPY && mv COPY N-VORK.\\$00",
       "*Fatal file error: N-VORK.DAT was replaced by another file", "N-VORK.DAT"},
  };
  testing::TempDir data;
  makeSample(data.file("VORK.DAT"), 400000, 31);
  makeSample(data.file("OTHER.DAT"), 400000, 32);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const std::string run = dir.file("run");
    runCommand("mkdir " + shellQuoted(run) + " && cp " + shellQuoted(data.file("VORK.DAT")) + " " +
               shellQuoted(data.file("OTHER.DAT")) + " " + shellQuoted(run));
    dir.write("answers", "Y");
    const pid_t pid = launch({run, {"rozudida", "OTHER"}, "../answers", "../out.txt", "../err.txt", {}});
    ASSERT_GT(pid, 0);
    // Stopped while the pass has the merge open, so that the act falls in it; the index still
    // under its temporary name shows the pass has not ended yet.
    const std::string temporaryIndex = run + "/N-VORK.$I0";
    const auto inThePass = [&] { return pathExists(temporaryIndex) && hasOpen(pid, "N-VORK.$00"); };
    const bool stopped =
        stopWhen(pid, inThePass, [&] { return inThePass() && !pathExists(run + "/N-VORK.NDX"); });
    const std::string acted =
        stopped ? runCommand("cd " + shellQuoted(run) + " && " + c.act + " 2>&1").output : std::string();
    const int status = continueToEnd(pid);
    ASSERT_TRUE(stopped) << "the run left the index pass before it could be stopped in it: "
                         << dir.read("out.txt");
    EXPECT_EQ(acted, "");
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1) << dir.read("out.txt") << dir.read("err.txt");
    const std::string screen = dir.read("out.txt");
    EXPECT_NE(screen.find(c.line), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Finish:"), std::string::npos) << screen;
    EXPECT_NE(dir.read("err.txt").find(std::string("rozudida: ") + c.file + ": "), std::string::npos)
        << dir.read("err.txt");
    EXPECT_FALSE(dir.exists("run/N-VORK.NDX"));
    EXPECT_FALSE(dir.exists("run/N-VORK.$I0"));
  }
}

}  // namespace
}  // namespace rozudida::e2e
