// The temporary files of a process: which files the host file system lists, how a rename, a
// replace and a remove change the list, and that a process that dies by a second request to end
// (or a fault) removes them, and only them, before it goes.
#include "host/temporary_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <span>
#include <string>
#include <string_view>

#include "host/host_file_system.h"
#include "host/terminal_signals.h"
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

// The marked file (the merge, once nothing stands in the way of its name) is put in place by a
// handler, not removed; unmarked by the calls that end its being temporary, it is not.
TEST(TemporaryFilesTest, TheMarkedFileTakesItsNameWhereTheOthersGo) {
  forgetFailedFlushes();  // those of tests before this one in the process
  TempDir dir;
  HostFileSystem files(dir.path());
  dir.write("N-VORK.DAT", "the earlier data");
  const auto make = [&](const char* name, std::string_view content) {
    const FileHandle handle = files.createTemporary(name);
    ASSERT_NE(handle, kNoFile);
    ASSERT_EQ(files.write(handle, std::as_bytes(std::span(content))), static_cast<int32_t>(content.size()));
    EXPECT_TRUE(files.close(handle));
  };
  make("SW000001.001", "a run");
  make("N-VORK.$00", "the merge");
  EXPECT_FALSE(files.placeOnSignal("N-VORK.$01", "N-VORK.DAT")) << "not a temporary file";
  ASSERT_TRUE(files.placeOnSignal("N-VORK.$00", "N-VORK.DAT"));
  EXPECT_EQ(removeTemporaryFiles(), MarkedFile::Placed);
  EXPECT_EQ(listedTemporaryFiles(), 0);
  EXPECT_EQ(dir.read("N-VORK.DAT"), "the merge");
  EXPECT_FALSE(dir.exists("N-VORK.$00"));
  EXPECT_FALSE(dir.exists("SW000001.001"));

  // Put in place or removed by the program, it is no longer marked.
  make("N-VORK.$00", "a second merge");
  ASSERT_TRUE(files.placeOnSignal("N-VORK.$00", "N-VORK.DAT"));
  ASSERT_TRUE(files.replace("N-VORK.$00", "N-VORK.DAT"));
  make("N-VORK.$00", "a third");
  EXPECT_EQ(removeTemporaryFiles(), MarkedFile::None);
  EXPECT_EQ(dir.read("N-VORK.DAT"), "a second merge");
  EXPECT_FALSE(dir.exists("N-VORK.$00"));
}

// In a child: the handlers installed, the merge made and marked, perhaps a failed flush noted
// (as the background flusher notes one), then two requests to end.
TEST(TemporaryFilesTest, ASecondRequestToEndNamesTheMarkedFileUnlessAFlushFailed) {
  for (const bool flushFailed : {false, true}) {
    SCOPED_TRACE(flushFailed ? "a flush failed" : "no flush failed");
    TempDir dir;
    dir.write("N-VORK.DAT", "the earlier data");
    const pid_t child = ::fork();
    if (child == 0) {
      TerminalSignals handlers;
      HostFileSystem files(dir.path());
      const FileHandle handle = files.createTemporary("N-VORK.$00");
      const std::string_view merge = "the merge";
      if (handle == kNoFile || files.write(handle, std::as_bytes(std::span(merge))) != 9 ||
          !files.close(handle) || !files.placeOnSignal("N-VORK.$00", "N-VORK.DAT")) {
        ::_exit(90);
      }
      if (flushFailed) {
        noteFailedFlush();
      } else {
        forgetFailedFlushes();  // those of tests before this one in the process
      }
      ::raise(SIGTERM);
      ::raise(SIGTERM);
      ::_exit(91);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(dir.read("N-VORK.DAT"), flushFailed ? "the earlier data" : "the merge");
    EXPECT_FALSE(dir.exists("N-VORK.$00"));
  }
}

}  // namespace
}  // namespace rozudida::platform
