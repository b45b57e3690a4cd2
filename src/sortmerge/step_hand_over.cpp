#include "sortmerge/step_hand_over.h"

#include <cassert>

namespace rozudida::sortmerge {

template <typename Ready>
void StepHandOver::waitUntil(platform::MutexLock& lock, Ready ready) {
  // A few microseconds: the other side is usually about to move on. Past them it is in a long
  // call, a slow disk, or has no processor to run on: sleep, leaving the processor to it.
  constexpr int kSpins = 1 << 8;
  lock.spinThenWait(
      changed_, [&] { return ready(state_.load(std::memory_order_relaxed)); }, kSpins);
}

void StepHandOver::moveTo(State next) {
  state_.store(next, std::memory_order_relaxed);
  changed_.notify_one();
}

void StepHandOver::give() {
  platform::MutexLock lock(mutex_);
  assert(state_.load(std::memory_order_relaxed) == State::Idle);
  moveTo(State::Given);
}

bool StepHandOver::collect() {
  platform::MutexLock lock(mutex_);
  if (state_.load(std::memory_order_relaxed) == State::Given) {
    moveTo(State::Idle);
    return false;
  }
  assert(state_.load(std::memory_order_relaxed) != State::Idle);
  waitUntil(lock, [](State s) { return s == State::Done; });
  moveTo(State::Idle);
  return true;
}

void StepHandOver::close() {
  platform::MutexLock lock(mutex_);
  waitUntil(lock, [](State s) { return s != State::Taken; });
  moveTo(State::Closed);
}

bool StepHandOver::awaitStep() {
  platform::MutexLock lock(mutex_);
  waitUntil(lock, [](State s) { return s == State::Given || s == State::Closed; });
  if (state_.load(std::memory_order_relaxed) == State::Closed) {
    return false;
  }
  moveTo(State::Taken);
  return true;
}

void StepHandOver::finishStep() {
  platform::MutexLock lock(mutex_);
  assert(state_.load(std::memory_order_relaxed) == State::Taken);
  moveTo(State::Done);
}

}  // namespace rozudida::sortmerge
