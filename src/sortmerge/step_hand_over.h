// The hand-over of the merge of inputs in key order: one thread, the lead, goes in steps and gives
// the file work of each step to a second thread, the helper, while it merges; a one-step queue
// under one lock and one condition.
//
// The two sides are the two tasks of one job of a worker pool (task 0 leads, task 1 helps), run by
// whichever threads take them, in either order, or by one thread one after the other. So:
//
// - The lead never waits for a helper that has not started: a step no helper has taken by the time
//   the lead wants its result comes back to the lead undone (collect() is false), and the lead
//   runs it itself. The lead only ever waits for a step a helper is running.
// - The helper waits for a step or for the end, and nothing else. It may wait for a lead that has
//   not started: the pool takes task 0 no later than task 1, and a thread that takes a task runs
//   it, so a lead is on its way on another thread (or the same thread has run it already, and the
//   hand-over is closed).
// - At most one step is outstanding (given, and not yet collected or dropped); it is run by one
//   side only, exactly once unless close() drops it untaken.
// - Everything the lead writes before give() is seen by the side that runs the step; everything
//   the step's work writes is seen by the lead after collect() or close() (both pass the lock).
// - close() ends the hand-over at any point (the end of the merge, a failure, a stop): it returns
//   once no step runs on the helper, and a helper waiting or yet to come returns at once.
//
// Waits spin a few microseconds first: a step is far shorter than a thread's wake-up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <utility>

#include "platform/thread_annotations.h"

namespace rozudida::sortmerge {

class StepHandOver {
 public:
  StepHandOver() = default;
  StepHandOver(const StepHandOver&) = delete;
  StepHandOver& operator=(const StepHandOver&) = delete;

  // Runs the side of task `task` (0 or 1) of a two-task job: task 0 runs `lead` (which calls give()
  // and collect()) and then closes the hand-over; task 1 runs `work` for each step given until the
  // hand-over is closed.
  template <typename Lead, typename Work>
  void runTask(uint32_t task, Lead&& lead, Work&& work) {
    if (task == 0) {
      std::forward<Lead>(lead)();
      close();
      return;
    }
    while (awaitStep()) {
      work();
      finishStep();
    }
  }

  // Lead: gives the next step; none may be outstanding, and the hand-over not closed.
  void give();
  // Lead: true once a helper has run the step given; false when none had taken it: it is taken
  // back, and the lead runs it itself.
  bool collect();
  // Ends the hand-over; drops a step not taken and waits for one running on the helper. Idempotent.
  void close();

  // Helper: waits for a step or the end: true with the step taken (run it, then finishStep()).
  bool awaitStep();
  void finishStep();

 private:
  // Where the hand-over is; changed under mutex_ only, read without it only by a spin, to know when
  // to take the lock.
  enum class State : uint8_t {
    Idle,    // no step outstanding
    Given,   // a step waits to be taken
    Taken,   // the helper runs the step
    Done,    // the helper has run it; the lead has yet to collect it
    Closed,  // the end: no more steps
  };

  // Waits, holding `lock` (of mutex_), until `ready(state)`; spins first without the lock.
  template <typename Ready>
  void waitUntil(platform::MutexLock& lock, Ready ready);
  // Moves on to `next` and wakes the other side if it waits.
  void moveTo(State next) REQUIRES(mutex_);

  platform::Mutex mutex_;
  std::condition_variable changed_;  // the state moved on; only one side waits at any time
  std::atomic<State> state_{State::Idle};
};

}  // namespace rozudida::sortmerge
