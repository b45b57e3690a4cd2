// What every one of the three programs keeps of the shell's conventions: --version, -h and --help,
// and a failed write to standard output found at exit (status 1, a line on standard error).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/version.h"
#include "e2e_support.h"
#include "merge_check.h"
#include "system_call_trace.h"
#include "temp_dir.h"

namespace rozudida::e2e {
namespace {

class ProgramConventionsTest : public ::testing::Test {
 protected:
  void SetUp() override { ROZUDIDA_REQUIRE_BINARIES(); }

  // Runs `command` in the scratch directory with $R, $N, $G and $S naming the four programs;
  // standard error goes to stderr.txt.
  CommandResult run(const std::string& command) {
    const std::string bin = binDirectory();
    return runCommand("cd " + shellQuoted(dir.path()) + " && R=" + shellQuoted(bin + "/rozudida") +
                      " N=" + shellQuoted(bin + "/vorkndx") + " G=" + shellQuoted(bin + "/vorkgen") +
                      " S=" + shellQuoted(bin + "/vorkswap") + " && (" + command + ") 2>stderr.txt");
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
      // Every line of every --help fits a terminal of 80 columns.
      {"for p in $R $N $G $S; do $p --help; done | awk 'length > 80'", 0, "", ""},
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
      // A read-only file is kept, as the platform keeps one.
      {"chmod 0444 sub/TARGET.DAT && $G --force --records 10 sub/TARGET.DAT", 1,
       "vorkgen: cannot replace sub/TARGET.DAT: Permission denied\n", "sub/TARGET.DAT",
       "the file a link leads to"},
      // Names are Linux's, as written: another case is another file, a backslash a character.
      {"$G --records 10 vork.dat", 0, "", "vork.dat", ""},
      {"$G --force --records 10 --seed 5 Vork.Dat", 0, "", "Vork.Dat", ""},
      {"$G --records 10 'sub\\TARGET.DAT'", 0, "", "sub\\TARGET.DAT", ""},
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
  EXPECT_NE(dir.read("VORK.DAT"), dir.read("Vork.Dat"));
  // No file of a run was left behind beside the outputs.
  EXPECT_EQ(run("ls -A | grep -c vorkgen-").output, "0\n");
}

// --force replaces a file or a link only: a directory, a FIFO, a socket or a device node keeps
// its name and what it is, and no file of the run stays behind.
TEST_F(ProgramConventionsTest, VorkgenReplacesNothingButAFileOrALink) {
  ASSERT_EQ(::mkdir(dir.file("DIR.DAT").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(dir.file("FIFO.DAT").c_str(), 0644), 0);
  const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listening, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = dir.file("SOCKET.DAT");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // A device node only where this process may make one (root, outside a user namespace).
  const bool device = ::mknod(dir.file("NULL.DAT").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  struct Case {
    const char* name;
    const char* errors;  // all of standard error
    mode_t type;         // what the name stands for before and after
  };
  const Case cases[] = {
      {"DIR.DAT", "vorkgen: cannot replace DIR.DAT: Is a directory\n", S_IFDIR},
      {"FIFO.DAT", "vorkgen: cannot replace FIFO.DAT: not a regular file\n", S_IFIFO},
      {"SOCKET.DAT", "vorkgen: cannot replace SOCKET.DAT: not a regular file\n", S_IFSOCK},
      {"NULL.DAT", "vorkgen: cannot replace NULL.DAT: not a regular file\n", S_IFCHR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.type == S_IFCHR && !device) {
      continue;
    }
    EXPECT_EQ(run(std::string("$G --force --records 10 ") + c.name).exitCode, 1);
    EXPECT_EQ(dir.read("stderr.txt"), c.errors);
    struct stat st;
    ASSERT_EQ(::lstat(dir.file(c.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.type);
  }
  ::close(listening);
  EXPECT_EQ(run("ls -A | grep -c vorkgen-").output, "0\n");
}

// The file --force writes is on stable storage before it takes the output's name, and that name
// is flushed after: a power cut leaves the earlier file or the whole new one.
TEST_F(ProgramConventionsTest, VorkgenFlushesTheFileBeforeItTakesTheName) {
  if (!straceWorks()) {
    GTEST_SKIP() << "strace is missing or may not trace here";
  }
  dir.write("VORK.DAT", "the earlier file");
  ASSERT_EQ(run(underStrace("-f -o trace.txt -e trace=openat,rename,renameat,renameat2,fdatasync,fsync") +
                "$G --force --records 10 VORK.DAT")
                .exitCode,
            0)
      << dir.read("stderr.txt");
  std::vector<std::string> order;
  for (const Call& call : callsOf(dir.read("trace.txt"))) {
    if (!call.succeeded) {
      continue;
    }
    if ((call.name == "fdatasync" || call.name == "fsync") &&
        call.path.find("VORK.DAT") != std::string::npos) {
      order.push_back("flush " + call.path.substr(call.path.rfind('/') + 1));
    } else if (call.name == "fsync" && call.path == "./") {
      order.push_back("flush directory");
    } else if (call.name.starts_with("rename")) {
      order.push_back("rename");
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"flush VORK.DAT.vorkgen-0", "rename", "flush directory"}));
  EXPECT_EQ(dir.read("VORK.DAT").size(), 380u);
}

}  // namespace
}  // namespace rozudida::e2e
