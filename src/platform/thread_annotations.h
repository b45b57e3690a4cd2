// What a mutex guards and which functions must hold it, stated so that clang's -Wthread-safety
// checks it at compile time (other compilers ignore it), and the mutex and lock those checks know.
//
// GUARDED_BY(m) on a field: read or written only with m held. REQUIRES(m) on a function: its
// caller holds m. ACQUIRE/RELEASE: the function takes or lets go of the capability. Waits on a
// condition are written as loops over MutexLock::wait(), whose caller the analysis sees holding
// the mutex throughout, rather than as predicates (the analysis does not look into a lambda).
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define ROZUDIDA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ROZUDIDA_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ROZUDIDA_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ROZUDIDA_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ROZUDIDA_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) ROZUDIDA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) ROZUDIDA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ROZUDIDA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) ROZUDIDA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// On a lambda that runs under a lock its caller holds (as those given to ranWithoutShortage() do):
// the analysis does not follow a lambda into the scope that calls it.
#define NO_THREAD_SAFETY_ANALYSIS ROZUDIDA_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace rozudida::platform {

// std::mutex as a capability the analysis knows (the standard library's carries no annotations).
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex for its scope; unlock() and lock() let it go and take it again within the scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() ACQUIRE() { lock_.lock(); }
  void unlock() RELEASE() { lock_.unlock(); }
  // Waits for a notification of `condition` (or a spurious wake-up), the mutex let go meanwhile
  // and held again on return.
  void wait(std::condition_variable& condition) { condition.wait(lock_); }
  // Waits until ready() holds, the mutex let go meanwhile and held again on return: first spins
  // up to `spins` pauses reading ready() without the mutex (so it must read atomics only), then
  // sleeps on `condition`. For waits that are usually over within microseconds.
  template <typename Ready>
  void spinThenWait(std::condition_variable& condition, Ready ready, int spins) {
    if (ready()) {
      return;
    }
    lock_.unlock();
    for (int spin = 0; spin < spins && !ready(); ++spin) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    lock_.lock();
    while (!ready()) {
      condition.wait(lock_);
    }
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace rozudida::platform
