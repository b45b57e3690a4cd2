// A fixed set of threads for the parallel steps of one sort/merge call: run(tasks, work) calls
// work(task, worker) for every task from 0 to tasks - 1 on the pool's threads and the caller's, and
// returns when all are done. Workers are numbered from 0 (the caller) to threads() - 1, so a task
// may use scratch space of its own worker. A pool of one thread runs everything on the caller.
// Tasks are taken in increasing order, each by a thread that then runs it: so a task may wait for
// one numbered below it (the merge of inputs in key order relies on it), never for one above.
//
// The pool lives no longer than the call that made it: its threads end in the destructor. Only the
// thread that made it calls run(), and never from inside a task (a task waiting for its own job
// would wait for ever); debug builds assert both. A task cannot throw: its failures are statuses,
// so a job always ends with every task run, and run() is noexcept.
#pragma once

#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstdint>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/helper_thread.h"
#include "platform/thread_annotations.h"

namespace rozudida::sortmerge {

class WorkerPool {
 public:
  // Starts up to `threads` - 1 threads beside the caller; fewer when the system refuses more (the
  // pool then simply has fewer workers, which changes no result).
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int threads() const { return static_cast<int>(threads_.size()) + 1; }

  template <typename Work>
  void run(uint32_t tasks, Work&& work) noexcept {
    static_assert(std::is_nothrow_invocable_v<Work&, uint32_t, int>, "a task reports failures as statuses");
    assert(owner_ == std::this_thread::get_id() && "run() from another thread than the pool's maker");
    assert(!running_ && "run() from inside a task");
    if (tasks == 0) {
      return;
    }
    running_ = true;
    if (threads_.empty() || tasks == 1) {
      for (uint32_t t = 0; t < tasks; ++t) {
        work(t, 0);
      }
    } else {
      using Callable = std::remove_reference_t<Work>;
      Job job{tasks, static_cast<void*>(&work), [](void* w, uint32_t task, int worker) noexcept {
                (*static_cast<Callable*>(w))(task, worker);
              }};
      dispatch(job);
    }
    running_ = false;
  }

 private:
  struct Job {
    uint32_t tasks;
    void* work;
    void (*call)(void* work, uint32_t task, int worker) noexcept;
    std::atomic<uint32_t> next{0};
    Job(uint32_t t, void* w, void (*c)(void*, uint32_t, int) noexcept) : tasks(t), work(w), call(c) {}
  };

  static void* threadMain(void* self);
  void serve(int worker) EXCLUDES(mutex_);
  void dispatch(Job& job) noexcept EXCLUDES(mutex_);
  static void drain(Job& job, int worker) noexcept;

  std::vector<platform::HelperThread> threads_;
  // The thread that made the pool, the only one to run(); read by an assertion only.
  [[maybe_unused]] const std::thread::id owner_ = std::this_thread::get_id();
  bool running_ = false;  // run() is under way; the owner's only
  platform::Mutex mutex_;
  std::condition_variable wake_;                // a new job, or the end
  std::condition_variable done_;                // a worker left the current job
  Job* job_ GUARDED_BY(mutex_) = nullptr;       // the job being run
  uint64_t generation_ GUARDED_BY(mutex_) = 0;  // counts jobs, so that a worker takes each one once
  int busy_ GUARDED_BY(mutex_) = 0;             // workers inside the current job
  bool stopping_ GUARDED_BY(mutex_) = false;    // the destructor asks the workers to end
  std::atomic<int> nextWorker_{1};              // numbers the threads as they start
};

}  // namespace rozudida::sortmerge
