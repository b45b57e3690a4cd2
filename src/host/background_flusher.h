// One thread that puts files' data on stable storage (fdatasync) behind their writers, for
// HostFileSystem: a flush started for a file runs while the program goes on writing, so that the
// flush that ends a pass waits only for what was written since. One thread serves every file, one
// flush at a time, in the order they were started, as the disk serves them one at a time anyway.
// A flush of a range writes those bytes alone to the disk; only a whole flush makes a file durable.
//
// The descriptors are the caller's, never duplicated: the caller keeps a descriptor open while a
// flush of it is queued or running, and calls forget() before it closes it. After forget() the
// flusher holds nothing of that file, so closing it gives a deleted file's space back at once.
//
// A failed flush is sticky: every wait() for that descriptor reports it until forget(), as data
// that failed to reach the disk once may be lost although a later flush succeeds.
//
// Threads: every method may be called from any thread; each takes the flusher's mutex. A flush
// started by start() happens after everything the caller stored before the call (fdatasync sees
// the page cache as it is when it runs), and wait() returns only after every flush of the
// descriptor that was queued before it has ended.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "platform/helper_thread.h"
#include "platform/thread_annotations.h"

namespace rozudida::platform {

// fdatasync(fd), again when a signal interrupted it: 0 when done or when the file has no stable
// storage to reach (EINVAL), else its errno.
int syncData(int fd);

class BackgroundFlusher {
 public:
  BackgroundFlusher() = default;
  // Drops the flushes still queued, waits for the one that runs and ends the thread.
  ~BackgroundFlusher();
  BackgroundFlusher(const BackgroundFlusher&) = delete;
  BackgroundFlusher& operator=(const BackgroundFlusher&) = delete;

  // Queues a flush of `fd`, unless one is queued already and not yet running (it will cover the
  // same bytes). Starts the thread at the first call; false when the host refused the thread or
  // memory ran out (nothing is queued then: the caller flushes itself).
  bool start(int fd);
  // Queues a write of the bytes [offset, offset + length) of `fd` to the disk, waiting for it to
  // end (sync_file_range), as start() does: the other pages of the file, and the disk's own cache,
  // are left to a later flush. A flush of `fd` still queued is widened to cover the range instead.
  bool startRange(int fd, uint64_t offset, uint64_t length);
  // True while a flush of `fd` is queued or running.
  bool busy(int fd);
  // Waits until no flush of `fd` is queued or running; then the errno of the first of its
  // flushes that failed since the last forget(fd), or 0.
  int wait(int fd);
  // Drops a queued flush of `fd`, waits for a running one and forgets its failures: afterwards
  // the flusher neither uses `fd` nor remembers it, and the caller may close it.
  void forget(int fd);

 private:
  struct Flush {
    int fd;
    bool whole;       // fdatasync of the file; else the range below alone
    uint64_t offset;  // the range [offset, end) of a flush that is not whole
    uint64_t end;
  };

  static void* threadMain(void* self);
  bool queue(const Flush& flush);
  void serve();
  bool queued(int fd) const REQUIRES(mutex_);
  int failure(int fd) const REQUIRES(mutex_);

  Mutex mutex_;
  std::condition_variable wake_;                // a flush queued, or the end
  std::condition_variable ended_;               // a flush ended
  std::deque<Flush> queue_ GUARDED_BY(mutex_);  // waiting for the thread, oldest first, one a descriptor
  int running_ GUARDED_BY(mutex_) = -1;         // the descriptor being flushed, or -1
  // (descriptor, errno) of failed flushes; its capacity is at least its size plus the flushes
  // queued and running, so that the thread never allocates.
  std::vector<std::pair<int, int>> failures_ GUARDED_BY(mutex_);
  bool started_ GUARDED_BY(mutex_) = false;   // the thread runs
  bool stopping_ GUARDED_BY(mutex_) = false;  // the destructor asks the thread to end
  HelperThread thread_;
};

}  // namespace rozudida::platform
