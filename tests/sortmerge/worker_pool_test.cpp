#include "sortmerge/worker_pool.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <vector>

namespace rozudida::sortmerge {
namespace {

// Every task runs once, on a worker numbered below threads(), job after job; the caller's thread
// takes part.
TEST(WorkerPool, RunsEveryTaskOnceOnNumberedWorkers) {
  for (const int threads : {1, 2, 7}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    EXPECT_EQ(pool.threads(), threads);
    for (const uint32_t tasks : {0u, 1u, 3u, 1000u}) {
      std::vector<std::atomic<int>> runs(tasks);
      std::atomic<bool> badWorker{false};
      pool.run(tasks, [&](uint32_t task, int worker) {
        runs[task].fetch_add(1);
        if (worker < 0 || worker >= pool.threads()) {
          badWorker = true;
        }
      });
      for (uint32_t t = 0; t < tasks; ++t) {
        EXPECT_EQ(runs[t].load(), 1) << "task " << t << " of " << tasks;
      }
      EXPECT_FALSE(badWorker.load());
    }
  }
}

// Signals sent to the process are left to the caller's thread: the workers block them.
TEST(WorkerPool, WorkersBlockSignalsSentToTheProcess) {
  WorkerPool pool(3);
  std::atomic<int> blocking{0};
  pool.run(64, [&](uint32_t, int worker) {
    if (worker == 0) {
      return;
    }
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    if (sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1 &&
        sigismember(&mask, SIGSEGV) == 0) {
      blocking.fetch_add(1);
    } else {
      blocking.fetch_sub(1000);
    }
  });
  EXPECT_GE(blocking.load(), 0);
  sigset_t mine;
  pthread_sigmask(SIG_SETMASK, nullptr, &mine);
  EXPECT_EQ(sigismember(&mine, SIGINT), 0);
}

}  // namespace
}  // namespace rozudida::sortmerge
