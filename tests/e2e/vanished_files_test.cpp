// The binary's outputs taken away by another program during the index pass: the run directory
// removed, N-VORK.DAT renamed away or replaced. The run must not end with "Finish:" and status 0
// over files that are not there, but with the fatal file error (status 1) that says so.
#include <gtest/gtest.h>

#include <string>

#include "e2e_support.h"
#include "temp_dir.h"

namespace rozudida::e2e {
namespace {

TEST(VanishedFilesTest, AnOutputTakenAwayDuringTheIndexPassIsAFatalFileError) {
  ROZUDIDA_REQUIRE_BINARIES();
  struct Case {
    const char* what;
    const char* act;  // shell commands run in the run's directory while the run is stopped
    const char* line;
  };
  const Case cases[] = {
      {"rm -rf of the directory", "rm -rf \"$PWD\"",
       "*Fatal file error: N-VORK.DAT has gone: No such file or directory"},
      {"N-VORK.DAT renamed away", "mv N-VORK.DAT ../MOVED.DAT",
       "*Fatal file error: N-VORK.DAT has gone: No such file or directory"},
      {"N-VORK.DAT replaced by a copy", "cp N-VORK.DAT COPY && mv COPY N-VORK.DAT",
       "*Fatal file error: N-VORK.DAT was replaced by another file"},
  };
  testing::TempDir data;
  makeSample(data.file("VORK.DAT"), 400000, 31);
  makeSample(data.file("OTHER.DAT"), 400000, 32);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const std::string run = dir.file("run");
    // The run is stopped as soon as its index shows and the pass has N-VORK.DAT open, so that the
    // act falls in the pass.
    const CommandResult result = runCommand(
        "mkdir " + shellQuoted(run) + " && cd " + shellQuoted(run) + " && cp " +
        shellQuoted(data.file("VORK.DAT")) + " " + shellQuoted(data.file("OTHER.DAT")) +
        " . && { printf Y | " + shellQuoted(binDirectory() + "/rozudida") +
        " OTHER >../out.txt 2>../err.txt & pid=$!; " +
        "while ! { [ -e 'N-VORK.$I0' ] && ls -l /proc/$pid/fd 2>/dev/null | grep -q '/N-VORK.DAT$'; } && "
        "kill -0 $pid 2>/dev/null; do sleep 0.001; done; kill -STOP $pid; " +
        c.act + "; kill -CONT $pid; wait $pid; echo $?; }");
    EXPECT_EQ(result.output, "1\n") << dir.read("out.txt") << dir.read("err.txt");
    const std::string screen = dir.read("out.txt");
    EXPECT_NE(screen.find(c.line), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Finish:"), std::string::npos) << screen;
    EXPECT_NE(dir.read("err.txt").find("rozudida: N-VORK.DAT: "), std::string::npos) << dir.read("err.txt");
    EXPECT_FALSE(dir.exists("run/N-VORK.NDX"));
    EXPECT_FALSE(dir.exists("run/N-VORK.$I0"));
  }
}

}  // namespace
}  // namespace rozudida::e2e
