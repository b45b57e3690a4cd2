// Starting a helper thread so that signals sent to the process still reach the threads that were
// there before (the caller's): while a ThreadSignalMask lives, the calling thread blocks every
// signal but those an instruction raises, and threads started meanwhile inherit that mask. Also
// held around a change that a signal handler must not see half made (temporary_files.h).
#pragma once

#include <pthread.h>
#include <signal.h>

namespace rozudida::platform {

class ThreadSignalMask {
 public:
  ThreadSignalMask() {
    sigset_t blocked;
    sigfillset(&blocked);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP}) {
      sigdelset(&blocked, fault);
    }
    masked_ = pthread_sigmask(SIG_SETMASK, &blocked, &previous_) == 0;
  }
  ~ThreadSignalMask() {
    if (masked_) {
      pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
  }
  ThreadSignalMask(const ThreadSignalMask&) = delete;
  ThreadSignalMask& operator=(const ThreadSignalMask&) = delete;

 private:
  sigset_t previous_;
  bool masked_ = false;
};

}  // namespace rozudida::platform
