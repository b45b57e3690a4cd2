// A shortage of memory while flushing is never an exception: not on the flusher's own thread,
// where it would end the program, nor out of a call that returns a status. Every allocation of a
// sequence of flushes fails in turn; each sequence still reports every failed flush it started.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "failing_allocations.h"
#include "host/background_flusher.h"
#include "host/host_file_system.h"
#include "temp_dir.h"

namespace rozudida::platform {
namespace {

// Descriptor numbers that are not open: a flush of one fails (EBADF) as a flush of a file whose
// data could not be stored would.
std::vector<int> closedDescriptors(int count) {
  std::vector<int> fds;
  for (int n = 0; n < count; ++n) {
    fds.push_back(::dup(STDERR_FILENO));
  }
  for (const int fd : fds) {
    ::close(fd);
  }
  return fds;
}

TEST(FlushMemory, TheFlusherRecordsEveryFailureWhateverAllocationFails) {
  const std::vector<int> failing = closedDescriptors(6);
  long counted = 0;
  for (long n = 1; n == 1 || counted >= n; ++n) {
    SCOPED_TRACE(n);
    BackgroundFlusher flusher;
    std::vector<bool> started(failing.size());
    std::vector<int> errors(failing.size());
    testing::failAllocation(n);
    for (size_t i = 0; i < failing.size(); ++i) {
      started[i] = flusher.start(failing[i]);
    }
    for (size_t i = 0; i < failing.size(); ++i) {
      errors[i] = flusher.wait(failing[i]);
    }
    counted = testing::stopFailingAllocations();
    // A flush that could not be queued was refused, never lost: the caller flushes itself.
    for (size_t i = 0; i < failing.size(); ++i) {
      EXPECT_EQ(errors[i], started[i] ? EBADF : 0) << i;
    }
  }
  EXPECT_GT(counted, 0);  // the sweep reached the flusher's allocations
}

// The descriptor that the next open() gets (the lowest free one), on a thread alone.
int nextDescriptor() {
  const int fd = ::dup(STDERR_FILENO);
  ::close(fd);
  return fd;
}

TEST(FlushMemory, AFailedFlushIsAStatusWhateverAllocationFails) {
  testing::TempDir dir;
  dir.write("DATA.DAT", "data");
  long counted = 0;
  for (long n = 1; n == 1 || counted >= n; ++n) {
    SCOPED_TRACE(n);
    HostFileSystem files(dir.path());
    const int fd = nextDescriptor();
    const FileHandle handle = files.open("DATA.DAT", open_mode::kReadWrite);
    ASSERT_NE(handle, kNoFile);
    // Its descriptor closed underneath, the file cannot be flushed.
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    ::close(fd);
    testing::failAllocation(n);
    const bool startedOne = files.startFlush(handle);
    const bool flushed = files.flush(handle);
    const int error = files.lastError(handle);
    const bool flushedAgain = files.flush(handle);
    counted = testing::stopFailingAllocations();
    (void)startedOne;
    EXPECT_FALSE(flushed);
    EXPECT_EQ(error, EBADF);
    EXPECT_FALSE(flushedAgain);
    (void)files.close(handle);
  }
  EXPECT_GT(counted, 0);
}

}  // namespace
}  // namespace rozudida::platform
