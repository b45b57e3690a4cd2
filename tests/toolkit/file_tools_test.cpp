/*
 * Runs FileTools over a real temporary directory, made anew for each test, through a host file
 * system rooted there. The deletion tests check the returned number and also what is left in the
 * directory. The last one puts a fault-injecting layer between a second FileTools and that same
 * host file system, so that a chosen removal fails.
 */
#include "toolkit/file_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "faulty_file_system.h"
#include "host/host_file_system.h"
#include "temp_dir.h"

namespace rozudida::toolkit {
namespace {

using testing::TempDir;

class FileToolsTest : public ::testing::Test {
 protected:
  // A failed ASSERT returns from this helper alone; the calling test goes on.
  void makeReadOnly(const std::string& name) { ASSERT_EQ(::chmod(dir.file(name).c_str(), 0444), 0); }
  // Declared before files and tools, which are built on it in that order and destroyed in reverse.
  TempDir dir;
  platform::HostFileSystem files{dir.path()};
  FileTools tools{files};
};

TEST_F(FileToolsTest, FileExistsIsADirectorySearch) {
  dir.write("OTHER.DAT", "x");
  dir.write("locked.dat", "x");
  makeReadOnly("locked.dat");
  ASSERT_EQ(::mkdir(dir.file("FOLDER.DAT").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("OTHER.DAT", dir.file("LINKED.DAT").c_str()), 0);
  ASSERT_EQ(::symlink("GONE.DAT", dir.file("DANGLING.DAT").c_str()), 0);
  struct Case {
    const char* name;
    int expected;
  };
  const Case cases[] = {
      {"OTHER.DAT", -1},        {"other.dat", -1},   {"LOCKED.DAT", -1},  // read-only found too
      {"OTH*.DAT", -1},         {"?THER.*", -1},     {"MISSING.DAT", 0},
      {"FOLDER.DAT", 0},        {"FOLD*", 0},        {"", 0},  // directories are not files
      {"NOWHERE/OTHER.DAT", 0}, {"Q:\\X\\Y.DAT", 0}, {"LINKED.DAT", -1},
      {"DANGLING.DAT", 0},  // a link is the file it leads to, if any
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tools.fileExists(c.name), c.expected) << c.name;
  }
}

TEST_F(FileToolsTest, OpenModeSixteenIsExclusiveAndSixtyFourSharesEverything) {
  dir.write("VORK.DAT", "records");
  const platform::FileHandle first = tools.openFile(kOpenReadDenyAll, "VORK.DAT");
  ASSERT_NE(first, platform::kNoFile);
  // The first handle is still open here, and the other spelling shows that the clash goes by the
  // file, not by the text of the name.
  EXPECT_EQ(tools.openFile(kOpenReadDenyAll, "vork.dat"), platform::kNoFile);
  EXPECT_EQ(tools.closeFile(first), 0);

  const platform::FileHandle a = tools.openFile(kOpenReadDenyNone, "VORK.DAT");
  const platform::FileHandle b = tools.openFile(kOpenReadDenyNone, "VORK.DAT");
  EXPECT_NE(a, platform::kNoFile);
  EXPECT_NE(b, platform::kNoFile);
  EXPECT_EQ(tools.closeFile(a), 0);
  EXPECT_EQ(tools.closeFile(b), 0);

  EXPECT_EQ(tools.openFile(kOpenReadDenyNone, "MISSING.DAT"), platform::kNoFile);
  EXPECT_EQ(tools.closeFile(platform::kNoFile), -1);
  // No open has succeeded since a was closed, so its value cannot stand for a newer file.
  EXPECT_EQ(tools.closeFile(a), -1);  // already closed
}

TEST_F(FileToolsTest, DeleteFilesRemovesEveryMatch) {
  dir.write("N-VORK.NDX", "old index");
  dir.write("SW000001.001", "run");
  dir.write("SW000001.002", "run");
  dir.write("KEEP.DAT", "keep");
  makeReadOnly("SW000001.002");

  // Without `all` the read-only match is refused, the others still go.
  EXPECT_EQ(tools.deleteFiles(false, "SW000001.*"), 5);
  EXPECT_FALSE(dir.exists("SW000001.001"));
  EXPECT_TRUE(dir.exists("SW000001.002"));

  // Only the read-only SW000001.002 is left to match, so the 0 shows that `all` removes it.
  EXPECT_EQ(tools.deleteFiles(true, "sw000001.*"), 0);
  EXPECT_FALSE(dir.exists("SW000001.002"));

  makeReadOnly("N-VORK.NDX");
  EXPECT_EQ(tools.deleteFiles(true, "N-VORK.NDX"), 0);
  EXPECT_FALSE(dir.exists("N-VORK.NDX"));
  EXPECT_TRUE(dir.exists("KEEP.DAT"));

  EXPECT_EQ(tools.deleteFiles(true, "N-VORK.NDX"), 2);  // nothing matched is an error
  EXPECT_EQ(tools.deleteFiles(true, ""), 2);
}

TEST_F(FileToolsTest, DeleteFilesReportsAFailedRemoval) {
  dir.write("A.TMP", "a");
  dir.write("B.TMP", "b");
  testing::FaultyFileSystem faulty(files);
  FileTools faultyTools(faulty);
  faulty.failAt(testing::FileOp::Remove, 1);
  EXPECT_EQ(faultyTools.deleteFiles(true, "*.TMP"), 5);
  // Exactly one of the two must remain, whichever is tried first; stopping at the failure would
  // leave both and make the two sides equal.
  EXPECT_NE(dir.exists("A.TMP"), dir.exists("B.TMP"));  // the second match still went
}

}  // namespace
}  // namespace rozudida::toolkit
