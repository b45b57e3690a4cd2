// What the host file system does when another program changes a file it holds open: reads follow
// the file as it is, a record read stays what it was, and a page that is gone from under a
// mapping is a failed read or write, never a signal. Each case runs in a child process, so that a
// signal would fail the case instead of ending the tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "host/host_file_system.h"
#include "temp_dir.h"

namespace rozudida::platform {
namespace {

using testing::TempDir;

std::span<const std::byte> bytesOf(std::string_view text) {
  return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

// Runs `body` in a child; its result is the child's exit status, or 128 + the signal that ended it.
int inChild(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(body());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) {
    return -1;
  }
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// Another program cutting a file, through a descriptor of its own.
void cutTo(const std::string& path, off_t length) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, length), 0);
  ::close(fd);
}

std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>('A' + i % 26);
  }
  return bytes;
}

// Each step is a failure code of its own, so a failing case says which step went wrong.
#define STEP(code, condition) \
  if (!(condition)) return code

// An index-like file: written, then read and written in place through the mapping while another
// program cuts it to nothing.
TEST(HostFileChanges, ACutUnderAMappingIsAFailureNotASignal) {
  TempDir dir;
  const std::string content = pattern(256 << 10);
  EXPECT_EQ(inChild([&] {
              HostFileSystem files(dir.path());
              const FileHandle handle = files.create("N-VORK.NDX");
              STEP(10, handle != kNoFile);
              STEP(11, files.write(handle, bytesOf(content)) == static_cast<int32_t>(content.size()));
              std::byte node[810];
              STEP(12, files.seek(handle, 100 << 10) && files.read(handle, node) == 810);
              cutTo(dir.file("N-VORK.NDX"), 0);
              // A read finds the file as it is now: nothing there.
              STEP(13, files.seek(handle, 200 << 10) && files.read(handle, node) == 0);
              STEP(14, files.seek(handle, 50 << 10));
              STEP(15, files.write(handle, std::span<const std::byte>(node)) == 810 ||
                           files.lastError(handle) == EIO);
              STEP(16, files.length(handle) >= 0);
              return files.close(handle) ? 0 : 17;
            }),
            0);
}

// The same with a cut in the middle of a page, and through write(): the write of bytes the file
// no longer has fails (they would never reach it), and the handle goes on without its mapping.
TEST(HostFileChanges, AWriteBeyondAFileCutShortFails) {
  TempDir dir;
  const std::string content = pattern(64 << 10);
  EXPECT_EQ(inChild([&] {
              HostFileSystem files(dir.path());
              const FileHandle handle = files.create("N-VORK.NDX");
              STEP(10, handle != kNoFile);
              STEP(11, files.write(handle, bytesOf(content)) == static_cast<int32_t>(content.size()));
              cutTo(dir.file("N-VORK.NDX"), 1000);
              STEP(12, files.seek(handle, 40 << 10));
              STEP(13, files.write(handle, bytesOf("node")) == -1);
              STEP(14, files.lastError(handle) == EIO);
              std::byte back[16];
              STEP(15, files.seek(handle, 990) && files.read(handle, back) == 10);
              STEP(16, files.seek(handle, 40 << 10) && files.write(handle, bytesOf("node")) == 4);
              return files.close(handle) ? 0 : 17;
            }),
            0);
}

// A data file read record by record: the bytes read are the program's own (a rewrite in place
// afterwards changes nothing read), and once the file is cut, reading on finds its end.
TEST(HostFileChanges, ReadsOfADataFileFollowTheFile) {
  TempDir dir;
  const std::string content = pattern(38 * 10000);
  dir.write("N-VORK.DAT", content);
  EXPECT_EQ(
      inChild([&] {
        HostFileSystem files(dir.path());
        const FileHandle handle = files.open("N-VORK.DAT", open_mode::kReadWrite | open_mode::kShareDenyNone);
        STEP(10, handle != kNoFile);
        std::string record(38, '\0');
        auto readRecord = [&] { return files.read(handle, std::as_writable_bytes(std::span<char>(record))); };
        STEP(11, readRecord() == 38 && record == content.substr(0, 38));
        const int other = ::open(dir.file("N-VORK.DAT").c_str(), O_WRONLY);
        const std::string junk(content.size(), 'J');
        STEP(12, ::pwrite(other, junk.data(), junk.size(), 0) == static_cast<ssize_t>(junk.size()));
        ::close(other);
        STEP(13, readRecord() == 38 && (record == content.substr(38, 38) || record == junk.substr(0, 38)));
        cutTo(dir.file("N-VORK.DAT"), 38 * 5);
        int32_t got = 38;
        int records = 2;
        while (got == 38 && records < 10000) {
          got = readRecord();
          records += got == 38 ? 1 : 0;
        }
        STEP(14, got == 0 && records < 10000);
        STEP(15, files.length(handle) == 38 * 5);
        return files.close(handle) ? 0 : 16;
      }),
      0);
}

// The guard sees only its own copies: a SIGBUS from anywhere else reaches the handler that was
// there before, or ends the process as the default does.
TEST(HostFileChanges, OtherBusErrorsReachTheHandlerBefore) {
  TempDir dir;
  EXPECT_EQ(inChild([&] {
              struct sigaction before {};
              before.sa_handler = [](int) { ::_exit(42); };
              sigemptyset(&before.sa_mask);
              ::sigaction(SIGBUS, &before, nullptr);
              HostFileSystem files(dir.path());
              const FileHandle handle = files.create("N-VORK.NDX");  // maps it: the guard goes in
              STEP(10, handle != kNoFile && files.write(handle, bytesOf("header")) == 6);
              ::raise(SIGBUS);
              return 11;
            }),
            42);
  EXPECT_EQ(inChild([&] {
              ::signal(SIGBUS, SIG_DFL);  // whatever the test runner installed
              HostFileSystem files(dir.path());
              const FileHandle handle = files.create("OTHER.NDX");
              STEP(10, handle != kNoFile && files.write(handle, bytesOf("header")) == 6);
              ::raise(SIGBUS);
              return 11;
            }),
            128 + SIGBUS);
}

// Space reserved ahead of a growing file is not part of it, also for a process that is killed
// with the file open: the length is always what was written.
TEST(HostFileChanges, AKilledWriterLeavesTheLengthItWrote) {
  TempDir dir;
  EXPECT_EQ(inChild([&] {
              HostFileSystem files(dir.path());
              const FileHandle handle = files.create("N-VORK.NDX");
              STEP(10, handle != kNoFile && files.write(handle, bytesOf(pattern(16))) == 16);
              STEP(11, files.reserve(handle, 4 << 20));
              STEP(12, files.length(handle) == 16);
              STEP(13, files.seek(handle, 16) && files.write(handle, bytesOf(pattern(810))) == 810);
              STEP(14, files.seek(handle, 0) && files.write(handle, bytesOf(pattern(16))) == 16);
              ::raise(SIGKILL);
              return 15;
            }),
            128 + SIGKILL);
  struct stat st;
  ASSERT_EQ(::stat(dir.file("N-VORK.NDX").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 826);
}

#undef STEP

}  // namespace
}  // namespace rozudida::platform
