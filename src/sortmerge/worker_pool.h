// A fixed set of threads for the parallel steps of one sort/merge call: run(tasks, work) calls
// work(task, worker) for every task from 0 to tasks - 1 on the pool's threads and the caller's, and
// returns when all are done. Workers are numbered from 0 (the caller) to threads() - 1, so a task
// may use scratch space of its own worker. A pool of one thread runs everything on the caller.
// Tasks are taken in increasing order, each by a thread that then runs it: so a task may wait for
// one numbered below it (the merge of inputs in key order relies on it), never for one above.
//
// The pool lives no longer than the call that made it: its threads end in the destructor.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <type_traits>
#include <vector>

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
  void run(uint32_t tasks, Work&& work) {
    if (tasks == 0) {
      return;
    }
    if (threads_.empty() || tasks == 1) {
      for (uint32_t t = 0; t < tasks; ++t) {
        work(t, 0);
      }
      return;
    }
    using Callable = std::remove_reference_t<Work>;
    Job job{tasks, static_cast<void*>(&work),
            [](void* w, uint32_t task, int worker) { (*static_cast<Callable*>(w))(task, worker); }};
    dispatch(job);
  }

 private:
  struct Job {
    uint32_t tasks;
    void* work;
    void (*call)(void* work, uint32_t task, int worker);
    std::atomic<uint32_t> next{0};
    Job(uint32_t t, void* w, void (*c)(void*, uint32_t, int)) : tasks(t), work(w), call(c) {}
  };

  static void* threadMain(void* self);
  void serve(int worker);
  void dispatch(Job& job);
  static void drain(Job& job, int worker);

  std::vector<pthread_t> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;  // a new job, or the end
  std::condition_variable done_;  // a worker left the current job
  Job* job_ = nullptr;            // the job being run, under mutex_
  uint64_t generation_ = 0;       // counts jobs, so that a worker takes each one once
  int busy_ = 0;                  // workers inside the current job
  bool stopping_ = false;
  std::atomic<int> nextWorker_{1};  // numbers the threads as they start
};

}  // namespace rozudida::sortmerge
