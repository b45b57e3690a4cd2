// What every one of the three programs keeps of the shell's conventions: --version, -h and --help,
// and a failed write to standard output found at exit (status 1, a line on standard error).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "driver/version.h"
#include "e2e_support.h"
#include "merge_check.h"
#include "temp_dir.h"

namespace rozudida::e2e {
namespace {

class ProgramConventionsTest : public ::testing::Test {
 protected:
  void SetUp() override { ROZUDIDA_REQUIRE_BINARIES(); }

  // Runs `command` in the scratch directory with $R, $N and $G naming the three programs;
  // standard error goes to stderr.txt.
  CommandResult run(const std::string& command) {
    const std::string bin = binDirectory();
    return runCommand("cd " + shellQuoted(dir.path()) + " && R=" + shellQuoted(bin + "/rozudida") +
                      " N=" + shellQuoted(bin + "/vorkndx") + " G=" + shellQuoted(bin + "/vorkgen") +
                      " && (" + command + ") 2>stderr.txt");
  }

  testing::TempDir dir;
};

TEST_F(ProgramConventionsTest, VersionHelpAndAFullStandardOutput) {
  makeSample(dir.file("VORK.DAT"), 2000, 1);
  makeSample(dir.file("OTHER.DAT"), 500, 2);
  ASSERT_EQ(run("printf Y | $R OTHER >/dev/null").exitCode, 0);
  const std::string index = dir.read("N-VORK.NDX");
  const std::string version(driver::kVersion);
  const std::string full = ": write error: No space left on device\n";
  struct Case {
    const char* command;
    int status;
    std::string output;  // all of standard output; "*" for any non-empty output
    std::string errors;  // all of standard error
  };
  const Case cases[] = {
      {"$R --version", 0, "rozudida " + version + "\n", ""},
      {"$N --version", 0, "vorkndx " + version + "\n", ""},
      {"$G --version", 0, "vorkgen " + version + "\n", ""},
      {"$R --help >help.txt && $R -h | cmp - help.txt", 0, "", ""},
      {"$N --help >help.txt && $N -h | cmp - help.txt && grep -c -- --version help.txt", 0, "1\n", ""},
      {"$G --help >help.txt && $G -h | cmp - help.txt && grep -c -- --version help.txt", 0, "1\n", ""},
      {"$R --help >/dev/full", 1, "", "rozudida" + full},
      {"$R --version >/dev/full", 1, "", "rozudida" + full},
      {"$N --help >/dev/full", 1, "", "vorkndx" + full},
      {"$G --version >/dev/full", 1, "", "vorkgen" + full},
      {"$N list N-VORK.NDX >/dev/full", 1, "", "vorkndx" + full},
      {"$N check N-VORK.NDX VORK.DAT >/dev/full", 1, "", "vorkndx" + full},
      {"$N check N-VORK.NDX >/dev/null", 0, "", ""},
      // The merge completed, but its final image is lost: not a success.
      {"rm N-VORK.DAT N-VORK.NDX && printf Y | $R OTHER >/dev/full", 1, "", "rozudida" + full},
      {"printf Y | $R OTHER", 0, "*", ""},
      // The image of an end that failed anyway keeps that end's status.
      {"printf n | $R OTHER >/dev/full", 4, "", "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const CommandResult result = run(c.command);
    EXPECT_EQ(result.exitCode, c.status);
    if (c.output == "*") {
      EXPECT_NE(result.output, "");
    } else {
      EXPECT_EQ(result.output, c.output);
    }
    const std::string errors = dir.read("stderr.txt");
    if (c.errors == "*") {
      EXPECT_NE(errors.find("rozudida" + full), std::string::npos) << errors;
    } else {
      EXPECT_EQ(errors, c.errors);
    }
  }
  // Every run above left the current files as they were; the last merge left a whole index.
  EXPECT_TRUE(dir.read("N-VORK.NDX") == index);
}

TEST_F(ProgramConventionsTest, VorkgenCreatesANewFileAndReplacesOneOnlyWithForce) {
  dir.write("VORK.DAT", "the live database");
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
  dir.write("sub/TARGET.DAT", "the file a link leads to");
  ASSERT_EQ(::symlink("sub/TARGET.DAT", dir.file("LINK.DAT").c_str()), 0);
  struct Case {
    const char* command;
    int status;
    const char* errors;  // all of standard error
    const char* file;    // the file to look at afterwards
    std::string bytes;   // what it holds then; "" for a fresh sample of 10 records
  };
  const Case cases[] = {
      {"$G --records 10 VORK.DAT", 1,
       "vorkgen: cannot create VORK.DAT: File exists (give --force to replace it)\n", "VORK.DAT",
       "the live database"},
      {"$G --records 10 LINK.DAT", 1,
       "vorkgen: cannot create LINK.DAT: File exists (give --force to replace it)\n", "sub/TARGET.DAT",
       "the file a link leads to"},
      {"$G --records 10 NEW.DAT", 0, "", "NEW.DAT", ""},
      {"$G --records 10 --force VORK.DAT", 0, "", "VORK.DAT", ""},
      // The link is replaced by the new file; the file it led to stays as it was.
      {"$G --force --records 10 LINK.DAT && test ! -L LINK.DAT", 0, "", "sub/TARGET.DAT",
       "the file a link leads to"},
      {"$G --records 10 --force sub/missing/NEW.DAT", 1, "", "sub/TARGET.DAT", "the file a link leads to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const CommandResult result = run(c.command);
    EXPECT_EQ(result.exitCode, c.status);
    if (c.status == 0 || std::string_view(c.errors) != "") {
      EXPECT_EQ(dir.read("stderr.txt"), c.errors);
    } else {
      EXPECT_NE(dir.read("stderr.txt"), "");
    }
    const std::string bytes = dir.read(c.file);
    if (c.bytes.empty()) {
      EXPECT_EQ(bytes.size(), 380u);
    } else {
      EXPECT_EQ(bytes, c.bytes);
    }
  }
  // No file of a run was left behind beside the outputs.
  EXPECT_EQ(run("ls -A | grep -c vorkgen-").output, "0\n");
}

}  // namespace
}  // namespace rozudida::e2e
