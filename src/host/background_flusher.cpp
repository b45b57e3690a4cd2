#include "host/background_flusher.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/temporary_files.h"
#include "platform/memory_shortage.h"

namespace rozudida::platform {

int syncData(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) {
      if (errno == EINVAL) {
        return 0;
      }
      const int error = errno;
      noteFailedFlush();
      return error;
    }
  }
  return 0;
}

namespace {

// The bytes [offset, end) of `fd` written to the disk, waiting for every page of them; errors as
// syncData(). Where the host cannot write a range alone, the whole file is flushed instead.
int syncRange(int fd, uint64_t offset, uint64_t end) {
  constexpr unsigned kWriteAndWait =
      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  while (::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(end - offset), kWriteAndWait) !=
         0) {
    if (errno == EINVAL || errno == ESPIPE || errno == ENOSYS) {
      return syncData(fd);
    }
    if (errno != EINTR) {
      const int error = errno;
      noteFailedFlush();
      return error;
    }
  }
  return 0;
}

}  // namespace

BackgroundFlusher::~BackgroundFlusher() {
  {
    const MutexLock lock(mutex_);
    if (!started_) {
      return;
    }
    queue_.clear();
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

bool BackgroundFlusher::start(int fd) { return queue(Flush{fd, true, 0, 0}); }

bool BackgroundFlusher::startRange(int fd, uint64_t offset, uint64_t length) {
  return queue(Flush{fd, false, offset, offset + length});
}

bool BackgroundFlusher::queue(const Flush& flush) {
  const MutexLock lock(mutex_);
  if (!started_) {
    // Signals sent to the process still reach the threads that were there before (the caller's).
    if (!thread_.start(&BackgroundFlusher::threadMain, this)) {
      return false;
    }
    started_ = true;
  }
  const auto waiting =
      std::find_if(queue_.begin(), queue_.end(), [&](const Flush& f) { return f.fd == flush.fd; });
  if (waiting == queue_.end()) {
    // Room for the failure of every flush queued or running is made here, where a shortage is a
    // refusal: the flusher's thread records a failure without allocating, as a bad_alloc there
    // would end the program.
    // The lambda runs under this function's lock, which the analysis cannot see through
    // ranWithoutShortage().
    if (!ranWithoutShortage([&]() NO_THREAD_SAFETY_ANALYSIS {
          failures_.reserve(failures_.size() + queue_.size() + 2);
          queue_.push_back(flush);
        })) {
      return false;
    }
    wake_.notify_one();
  } else if (!waiting->whole) {
    // Not running yet: it can still take the new bytes in.
    waiting->whole = flush.whole;
    waiting->offset = std::min(waiting->offset, flush.offset);
    waiting->end = std::max(waiting->end, flush.end);
  }
  return true;
}

bool BackgroundFlusher::busy(int fd) {
  const MutexLock lock(mutex_);
  return running_ == fd || queued(fd);
}

int BackgroundFlusher::wait(int fd) {
  MutexLock lock(mutex_);
  while (running_ == fd || queued(fd)) {
    lock.wait(ended_);
  }
  return failure(fd);
}

void BackgroundFlusher::forget(int fd) {
  MutexLock lock(mutex_);
  queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [&](const Flush& f) { return f.fd == fd; }),
               queue_.end());
  while (running_ == fd) {
    lock.wait(ended_);
  }
  failures_.erase(
      std::remove_if(failures_.begin(), failures_.end(), [&](const auto& f) { return f.first == fd; }),
      failures_.end());
}

void* BackgroundFlusher::threadMain(void* self) {
  static_cast<BackgroundFlusher*>(self)->serve();
  return nullptr;
}

void BackgroundFlusher::serve() {
  MutexLock lock(mutex_);
  for (;;) {
    while (!stopping_ && queue_.empty()) {
      lock.wait(wake_);
    }
    if (stopping_) {
      return;
    }
    const Flush flush = queue_.front();
    queue_.pop_front();
    const int fd = flush.fd;
    running_ = fd;
    lock.unlock();
    const int error = flush.whole ? syncData(fd) : syncRange(fd, flush.offset, flush.end);
    lock.lock();
    running_ = -1;
    if (error != 0 && failure(fd) == 0) {
      failures_.emplace_back(fd, error);  // within the capacity start() made
    }
    ended_.notify_all();
  }
}

bool BackgroundFlusher::queued(int fd) const {
  return std::any_of(queue_.begin(), queue_.end(), [&](const Flush& f) { return f.fd == fd; });
}

int BackgroundFlusher::failure(int fd) const {
  for (const auto& [failed, error] : failures_) {
    if (failed == fd) {
      return error;
    }
  }
  return 0;
}

}  // namespace rozudida::platform
