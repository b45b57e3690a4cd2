// For tests of threads: a watchdog that makes a hang fail, an event that orders threads, and a
// wait until a thread sleeps in poll(2).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace rozudida::testing {

// Ends the test process when a test outlives its time, so that a hang fails the test (the runner
// sees the process abort) instead of holding the suite up. Arm one at the start of a test whose
// fault would be a thread that waits forever; it is disarmed when it goes out of scope.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable disarmed_;
  bool done_ = false;
  std::thread thread_;
};

// A flag one thread raises and others wait for (a test's own ordering of its threads).
class Event {
 public:
  void raise();
  void wait();
  bool raised();

 private:
  std::mutex mutex_;
  std::condition_variable raised_;
  bool up_ = false;
};

// Waits until thread `thread` (its gettid()) of this process sleeps in poll(2): a signal sent then
// comes during that sleep, where one sent a moment earlier could come before it.
void waitUntilInPoll(pid_t thread);

}  // namespace rozudida::testing
