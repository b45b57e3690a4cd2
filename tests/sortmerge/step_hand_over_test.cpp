#include "sortmerge/step_hand_over.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

#include "sortmerge/worker_pool.h"
#include "test_threads.h"

namespace rozudida::sortmerge {
namespace {

using rozudida::testing::Event;
using rozudida::testing::Watchdog;
constexpr std::chrono::seconds kLimit{20};

// The steps of a lead and the work that runs them, as the merge uses them: the lead writes the
// step's number before it gives it and reads the work's result after it collects it.
struct Steps {
  explicit Steps(int count)
      : count(count), runs(static_cast<size_t>(count)), helperTook(static_cast<size_t>(count)) {}

  // The work of the step given, on the side that runs it.
  void work(bool onHelper) {
    ++runs[static_cast<size_t>(given)];
    result = given;
    failed = given == failAt;
    if (onHelper) {
      ++onHelperRuns;
      helperTook[static_cast<size_t>(given)].raise();
      if (given == holdAt) {
        leadStopping.wait();
        std::this_thread::yield();
        heldStepEnded = true;
      }
    }
  }

  // The lead: gives the steps one by one; from step `helperFrom` on it waits, before it collects a
  // step, until the helper has taken it. It stops after a failed step, and after giving `holdAt`.
  void lead(StepHandOver& handOver, int helperFrom) {
    for (int step = 0; step < count; ++step) {
      given = step;
      result = -1;
      handOver.give();
      if (step == holdAt) {
        helperTook[static_cast<size_t>(step)].wait();
        leadStopping.raise();
        return;  // runTask closes the hand-over with the step running on the helper
      }
      if (step >= helperFrom) {
        helperTook[static_cast<size_t>(step)].wait();
      }
      const bool helperRan = handOver.collect();
      if (step >= helperFrom) {
        EXPECT_TRUE(helperRan) << "step " << step;
      }
      if (!helperRan) {
        work(false);
      }
      EXPECT_EQ(result, step) << "the result of step " << step << " is lost";
      if (step + 1 == lateHelperAfter) {
        leadWaitsForHelper.raise();
      }
      if (failed) {
        return;
      }
    }
  }

  void runTask(StepHandOver& handOver, uint32_t task, int helperFrom) {
    handOver.runTask(
        task, [&] { lead(handOver, helperFrom); }, [&] { work(true); });
  }

  const int count;
  int failAt = -1;           // the step whose work fails
  int holdAt = -1;           // the step the lead stops at while the helper runs it
  int lateHelperAfter = -1;  // leadWaitsForHelper is raised after this many steps
  int given = -1;
  int result = -1;
  bool failed = false;
  bool heldStepEnded = false;
  int onHelperRuns = 0;
  std::vector<int> runs;  // times each step ran
  std::deque<Event> helperTook;
  Event leadStopping;
  Event leadWaitsForHelper;
};

// Every start order of the two tasks: each step runs once, on the helper whenever the helper has
// taken it, and both tasks end. A side that waited for one that is not running would hang here
// (the watchdog fails the test); a step run twice or not at all fails the count.
TEST(StepHandOver, EveryStartOrderRunsEveryStepOnceAndEnds) {
  enum class Order { LeadFirstHelperLate, HelperFirst, TwoOtherThreads, OneThreadBoth };
  const struct {
    const char* name;
    Order order;
  } cases[] = {
      {"the caller leads, a worker joins after 3 steps", Order::LeadFirstHelperLate},
      {"a worker helps first, then the caller leads", Order::HelperFirst},
      {"two workers take both tasks, the caller neither", Order::TwoOtherThreads},
      {"one thread runs both tasks, one after the other", Order::OneThreadBoth},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Watchdog watchdog(kLimit);
    constexpr int kSteps = 8;
    Steps steps(kSteps);
    StepHandOver handOver;
    int helperFrom = kSteps;
    switch (c.order) {
      case Order::LeadFirstHelperLate: {
        steps.lateHelperAfter = 3;
        helperFrom = 3;
        std::thread lead([&] { steps.runTask(handOver, 0, helperFrom); });
        steps.leadWaitsForHelper.wait();
        std::thread helper([&] { steps.runTask(handOver, 1, helperFrom); });
        lead.join();
        helper.join();
        break;
      }
      case Order::HelperFirst:
      case Order::TwoOtherThreads: {
        helperFrom = 0;
        Event helperStarted;
        std::thread helper([&] {
          helperStarted.raise();
          steps.runTask(handOver, 1, helperFrom);
        });
        helperStarted.wait();
        if (c.order == Order::HelperFirst) {
          steps.runTask(handOver, 0, helperFrom);  // on the thread that made the hand-over
        } else {
          std::thread([&] { steps.runTask(handOver, 0, helperFrom); }).join();
        }
        helper.join();
        break;
      }
      case Order::OneThreadBoth:
        steps.runTask(handOver, 0, helperFrom);
        steps.runTask(handOver, 1, helperFrom);
        break;
    }
    for (int step = 0; step < kSteps; ++step) {
      EXPECT_EQ(steps.runs[static_cast<size_t>(step)], 1) << "step " << step;
    }
    EXPECT_EQ(steps.onHelperRuns, kSteps - helperFrom);
  }
}

// A failed step ends the lead; the steps after it are never run and the helper ends.
TEST(StepHandOver, AFailedStepEndsBothSides) {
  const Watchdog watchdog(kLimit);
  Steps steps(8);
  steps.failAt = 2;
  StepHandOver handOver;
  std::thread helper([&] { steps.runTask(handOver, 1, 0); });
  steps.runTask(handOver, 0, 0);
  helper.join();
  EXPECT_EQ(steps.runs, (std::vector<int>{1, 1, 1, 0, 0, 0, 0, 0}));
}

// A lead that stops with a step outstanding: a step no helper took is dropped (a helper that comes
// later does nothing), and one the helper runs has ended by the time the close returns.
TEST(StepHandOver, AStopMidStepLeavesNoStepRunning) {
  {
    const Watchdog watchdog(kLimit);
    Steps steps(4);
    StepHandOver handOver;
    handOver.runTask(
        0,
        [&] {
          steps.given = 0;
          handOver.give();
        },
        [] {});
    std::thread helper([&] { steps.runTask(handOver, 1, 0); });
    helper.join();
    EXPECT_EQ(steps.runs, (std::vector<int>{0, 0, 0, 0}));
  }
  {
    const Watchdog watchdog(kLimit);
    Steps steps(4);
    steps.holdAt = 1;
    StepHandOver handOver;
    std::thread helper([&] { steps.runTask(handOver, 1, 0); });
    steps.runTask(handOver, 0, 0);
    EXPECT_TRUE(steps.heldStepEnded) << "the close returned while the helper still ran a step";
    helper.join();
    EXPECT_EQ(steps.runs, (std::vector<int>{1, 1, 0, 0}));
  }
}

// On a worker pool, as the merge runs it, with steps going to whichever side gets them first: job
// after job, every step runs once and its result reaches the lead.
TEST(StepHandOver, OnAWorkerPoolEveryStepRunsOnce) {
  const Watchdog watchdog(kLimit);
  for (const int threads : {2, 3, 8}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    for (int job = 0; job < 200; ++job) {
      Steps steps(40);
      StepHandOver handOver;
      pool.run(2, [&](uint32_t task, int) noexcept { steps.runTask(handOver, task, steps.count); });
      ASSERT_EQ(steps.runs, std::vector<int>(40, 1)) << "job " << job;
    }
  }
}

}  // namespace
}  // namespace rozudida::sortmerge
