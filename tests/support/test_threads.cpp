/*
 * Watchdog and Event each keep a flag under a mutex and wait on it with a predicate, so a signal
 * given before the wait begins is not lost. The poll wait shares no flag with its thread and reads
 * the thread's state from /proc instead.
 */
#include "test_threads.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace rozudida::testing {

Watchdog::Watchdog(std::chrono::seconds limit) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name =
      test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "a test";
  thread_ = std::thread([this, limit, name] {
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for returns the predicate's value, so false means the limit passed with done_ still
    // unset.
    if (!disarmed_.wait_for(lock, limit, [this] { return done_; })) {
      std::fprintf(stderr, "%s did not end within %lld s: it hangs\n", name.c_str(),
                   static_cast<long long>(limit.count()));
      std::fflush(stderr);
      std::abort();
    }
  });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  disarmed_.notify_one();
  // The thread uses the members, so it has to end before they are destroyed.
  thread_.join();
}

void Event::raise() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    up_ = true;
  }
  raised_.notify_all();
}

void Event::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  raised_.wait(lock, [this] { return up_; });
}

bool Event::raised() {
  std::lock_guard<std::mutex> lock(mutex_);
  return up_;
}

void waitUntilInPoll(pid_t thread) {
  const std::string path = "/proc/self/task/" + std::to_string(thread) + "/syscall";
  for (;;) {
    // Opened anew each round to get a fresh reading.
    std::ifstream state(path);
    long number = -1;
    state >> number;  // "running" while it runs: no number
#ifdef SYS_poll
    if (number == SYS_poll) {
      return;
    }
#endif
    // Architectures without a poll system call, such as arm64, make poll(2) through ppoll.
    if (number == SYS_ppoll) {
      return;
    }
    std::this_thread::yield();
  }
}

}  // namespace rozudida::testing
