#include "host/background_flusher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "temp_dir.h"

namespace rozudida::platform {
namespace {

// A flush that failed stays failed for its descriptor until forget(), however many flushes
// succeed after it; a flush of another descriptor never takes it. (A descriptor number that is not
// open fails as a file whose data could not be stored would.) The same for flushes of a range,
// and a descriptor with no storage behind it (a pipe) is no failure for either kind.
TEST(BackgroundFlusher, AFailedFlushIsStickyUntilForgotten) {
  testing::TempDir dir;
  const int good = ::open(dir.file("GOOD.DAT").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(good, 0);
  ASSERT_EQ(::write(good, "data", 4), 4);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const int notOpen = ::fcntl(good, F_DUPFD_CLOEXEC, 0);
  ASSERT_GE(notOpen, 0);
  ::close(notOpen);

  for (const bool ranges : {false, true}) {
    SCOPED_TRACE(ranges ? "flushes of a range" : "whole flushes");
    BackgroundFlusher flusher;
    const auto start = [&](int fd) { return ranges ? flusher.startRange(fd, 0, 4) : flusher.start(fd); };
    EXPECT_EQ(flusher.wait(good), 0);  // nothing started: nothing to wait for
    ASSERT_TRUE(start(good));
    ASSERT_TRUE(start(notOpen));
    ASSERT_TRUE(start(pipeEnds[1]));
    EXPECT_EQ(flusher.wait(notOpen), EBADF);
    EXPECT_EQ(flusher.wait(good), 0);
    EXPECT_EQ(flusher.wait(pipeEnds[1]), 0);
    EXPECT_FALSE(flusher.busy(good));
    ASSERT_TRUE(start(notOpen));
    EXPECT_EQ(flusher.wait(notOpen), EBADF);
    EXPECT_EQ(flusher.wait(notOpen), EBADF);
    flusher.forget(notOpen);
    EXPECT_EQ(flusher.wait(notOpen), 0);
    // A flush forgotten, whether still queued or running, leaves no failure behind.
    for (int n = 0; n < 100; ++n) {
      ASSERT_TRUE(start(good));
      ASSERT_TRUE(start(notOpen));
      flusher.forget(notOpen);
    }
    EXPECT_EQ(flusher.wait(good), 0);
    EXPECT_EQ(flusher.wait(notOpen), 0);
    // A whole flush started while a range of the same descriptor waits takes the range in.
    ASSERT_TRUE(flusher.start(good));
    ASSERT_TRUE(flusher.startRange(notOpen, 0, 4));
    ASSERT_TRUE(flusher.start(notOpen));
    EXPECT_EQ(flusher.wait(notOpen), EBADF);
  }
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  ::close(good);
}

}  // namespace
}  // namespace rozudida::platform
