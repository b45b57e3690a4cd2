#include "sortmerge/worker_pool.h"

#include "sortmerge/large_array.h"

namespace rozudida::sortmerge {

WorkerPool::WorkerPool(int threads) {
  if (threads <= 1) {
    return;
  }
  // Without room for the list the pool simply has no workers, which changes no result.
  if (!ranWithoutShortage([&] { threads_.reserve(static_cast<size_t>(threads - 1)); })) {
    return;
  }
  // Signals sent to the process reach the caller's thread alone (helper_thread.h).
  for (int i = 1; i < threads; ++i) {
    platform::HelperThread thread;
    if (!thread.start(&WorkerPool::threadMain, this)) {
      break;
    }
    threads_.push_back(thread);
  }
}

WorkerPool::~WorkerPool() {
  {
    platform::MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (platform::HelperThread& thread : threads_) {
    thread.join();
  }
}

void* WorkerPool::threadMain(void* self) {
  auto* pool = static_cast<WorkerPool*>(self);
  pool->serve(pool->nextWorker_.fetch_add(1));
  return nullptr;
}

void WorkerPool::drain(Job& job, int worker) noexcept {
  for (uint32_t task = job.next.fetch_add(1); task < job.tasks; task = job.next.fetch_add(1)) {
    job.call(job.work, task, worker);
  }
}

void WorkerPool::serve(int worker) {
  uint64_t seen = 0;
  platform::MutexLock lock(mutex_);
  for (;;) {
    while (!stopping_ && (job_ == nullptr || generation_ == seen)) {
      lock.wait(wake_);
    }
    if (stopping_) {
      return;
    }
    seen = generation_;
    Job* job = job_;
    ++busy_;
    lock.unlock();
    drain(*job, worker);
    lock.lock();
    if (--busy_ == 0) {
      done_.notify_all();
    }
  }
}

void WorkerPool::dispatch(Job& job) noexcept {
  {
    platform::MutexLock lock(mutex_);
    job_ = &job;
    ++generation_;
  }
  // The caller takes tasks too: waking more workers than the other tasks would only cost their
  // wake-ups (a job of two tasks, run a few hundred times a second, wakes one).
  if (job.tasks > threads_.size()) {
    wake_.notify_all();
  } else {
    for (uint32_t i = 1; i < job.tasks; ++i) {
      wake_.notify_one();
    }
  }
  drain(job, 0);
  // Every task has been taken; wait for those still running, and keep late workers out of a job
  // that is about to end.
  platform::MutexLock lock(mutex_);
  job_ = nullptr;
  while (busy_ != 0) {
    lock.wait(done_);
  }
}

}  // namespace rozudida::sortmerge
