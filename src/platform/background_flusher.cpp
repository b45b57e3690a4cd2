#include "platform/background_flusher.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/memory_shortage.h"
#include "platform/thread_signal_mask.h"

namespace rozudida::platform {

int syncData(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) {
      return errno == EINVAL ? 0 : errno;
    }
  }
  return 0;
}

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
  pthread_join(thread_, nullptr);
}

bool BackgroundFlusher::start(int fd) {
  const MutexLock lock(mutex_);
  if (!started_) {
    // Signals sent to the process still reach the threads that were there before (the caller's).
    const ThreadSignalMask mask;
    if (pthread_create(&thread_, nullptr, &BackgroundFlusher::threadMain, this) != 0) {
      return false;
    }
    started_ = true;
  }
  if (!queued(fd)) {
    // Room for the failure of every flush queued or running is made here, where a shortage is a
    // refusal: the flusher's thread records a failure without allocating, as a bad_alloc there
    // would end the program.
    if (!grown([&] {
          failures_.reserve(failures_.size() + queue_.size() + 2);
          queue_.push_back(fd);
        })) {
      return false;
    }
    wake_.notify_one();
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
  queue_.erase(std::remove(queue_.begin(), queue_.end(), fd), queue_.end());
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
    const int fd = queue_.front();
    queue_.pop_front();
    running_ = fd;
    lock.unlock();
    const int error = syncData(fd);
    lock.lock();
    running_ = -1;
    if (error != 0 && failure(fd) == 0) {
      failures_.emplace_back(fd, error);  // within the capacity start() made
    }
    ended_.notify_all();
  }
}

bool BackgroundFlusher::queued(int fd) const {
  return std::find(queue_.begin(), queue_.end(), fd) != queue_.end();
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
