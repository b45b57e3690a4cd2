// The temporary files of a process: which files the host file system lists, how a rename, a
// replace and a remove change the list, and that a process that dies by a second request to end
// (or a fault) removes them, and only them, before it goes.
#include "platform/temporary_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/host_file_system.h"
#include "platform/terminal_signals.h"
#include "temp_dir.h"

namespace rozudida::platform {
namespace {

using rozudida::testing::TempDir;

TEST(TemporaryFilesTest, TheHostListsWhatItCreatesAsTemporaryUntilItIsRemovedOrPutInPlace) {
  TempDir dir;
  HostFileSystem files(dir.path());
  ASSERT_EQ(listedTemporaryFiles(), 0);
  const FileHandle work = files.createTemporary("SW000001.001");
  const FileHandle output = files.createTemporary("N-VORK.$00");
  const FileHandle index = files.create("N-VORK.NDX");
  ASSERT_NE(work, kNoFile);
  ASSERT_NE(output, kNoFile);
  ASSERT_NE(index, kNoFile);
  for (const FileHandle handle : {work, output, index}) {
    EXPECT_TRUE(files.close(handle));
  }
  EXPECT_EQ(listedTemporaryFiles(), 2) << "an ordinary create lists nothing";
  // A name that is taken is refused as by create(), and lists nothing.
  EXPECT_EQ(files.createTemporary("N-VORK.NDX"), kNoFile);
  EXPECT_EQ(listedTemporaryFiles(), 2);

  // Renamed, it is still temporary, under its new name; put in place, it is the caller's.
  ASSERT_TRUE(files.rename("SW000001.001", "SW000001.002"));
  EXPECT_EQ(listedTemporaryFiles(), 2);
  ASSERT_TRUE(files.replace("N-VORK.$00", "N-VORK.DAT"));
  EXPECT_EQ(listedTemporaryFiles(), 1);

  removeTemporaryFiles();
  EXPECT_EQ(listedTemporaryFiles(), 0);
  EXPECT_FALSE(dir.exists("SW000001.002"));
  EXPECT_FALSE(dir.exists("SW000001.001"));
  EXPECT_TRUE(dir.exists("N-VORK.DAT"));
  EXPECT_TRUE(dir.exists("N-VORK.NDX"));

  // Removed by the program, it comes off the list.
  ASSERT_NE(files.createTemporary("SW000001.003"), kNoFile);
  EXPECT_EQ(listedTemporaryFiles(), 1);
  EXPECT_EQ(files.remove("SW000001.003"), 0);
  EXPECT_EQ(listedTemporaryFiles(), 0);
}

TEST(TemporaryFilesTest, AFullListMakesNoFileThatASignalWouldLeave) {
  TempDir dir;
  HostFileSystem files(dir.path());
  for (int i = 0; i < kMaxTemporaryFiles; ++i) {
    const FileHandle handle = files.createTemporary("T" + std::to_string(i));
    ASSERT_NE(handle, kNoFile) << i;
    EXPECT_TRUE(files.close(handle));
  }
  EXPECT_EQ(files.createTemporary("ONE-MORE"), kNoFile);
  EXPECT_FALSE(dir.exists("ONE-MORE"));
  removeTemporaryFiles();
  EXPECT_EQ(listedTemporaryFiles(), 0);
  EXPECT_FALSE(dir.exists("T0"));
}

// In a child process: the handlers installed, a temporary file and an ordinary one made, then
// `signals` raised one after the other. What the child died of.
int childDiesOf(const TempDir& dir, std::initializer_list<int> signals) {
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit noCore{0, 0};  // a fault is raised on purpose: no core file
    ::setrlimit(RLIMIT_CORE, &noCore);
    TerminalSignals handlers;
    HostFileSystem files(dir.path());
    if (files.createTemporary("SW000001.001") == kNoFile || files.create("N-VORK.NDX") == kNoFile) {
      ::_exit(90);
    }
    for (const int signalNumber : signals) {
      ::raise(signalNumber);
      if (!quitRequestedFlag().load()) {
        ::_exit(91);  // the first one only raises the cancel flag
      }
      if (::access((dir.path() + "/SW000001.001").c_str(), F_OK) != 0) {
        ::_exit(92);  // and removes nothing: the quit path does that
      }
    }
    ::_exit(93);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  return WIFSIGNALED(status) ? WTERMSIG(status) : -WEXITSTATUS(status);
}

TEST(TemporaryFilesTest, ASecondRequestToEndOrAFaultRemovesThemBeforeTheProcessDies) {
  struct Case {
    std::initializer_list<int> signals;
    int diesOf;
  };
  const Case cases[] = {{{SIGTERM, SIGTERM}, SIGTERM}, {{SIGINT, SIGHUP}, SIGHUP}, {{SIGSEGV}, SIGSEGV}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.diesOf);
    TempDir dir;
    EXPECT_EQ(childDiesOf(dir, c.signals), c.diesOf);
    EXPECT_FALSE(dir.exists("SW000001.001"));
    EXPECT_TRUE(dir.exists("N-VORK.NDX")) << "an ordinary file stays";
  }
}

}  // namespace
}  // namespace rozudida::platform
