#include "sortmerge/worker_pool.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>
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
      pool.run(tasks, [&](uint32_t task, int worker) noexcept {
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
  pool.run(64, [&](uint32_t, int worker) noexcept {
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

// A run() from inside a task would wait for its own job for ever, and one from another thread
// would run two jobs on one pool at once: a build with assertions stops either at once.
TEST(WorkerPoolDeathTest, RunsOnlyFromTheThreadThatMadeItAndNeverInsideATask) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are off in this build";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    EXPECT_DEATH(
        {
          WorkerPool pool(threads);
          pool.run(2, [&](uint32_t, int) noexcept { pool.run(1, [](uint32_t, int) noexcept {}); });
        },
        "run\\(\\) from");
  }
  EXPECT_DEATH(
      {
        WorkerPool pool(3);
        std::thread other([&] { pool.run(1, [](uint32_t, int) noexcept {}); });
        other.join();
      },
      "run\\(\\) from another thread");
#endif
}

}  // namespace
}  // namespace rozudida::sortmerge
