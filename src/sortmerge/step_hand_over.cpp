#include "sortmerge/step_hand_over.h"

#include <cassert>

namespace rozudida::sortmerge {

template <typename Ready>
void StepHandOver::waitUntil(std::unique_lock<std::mutex>& lock, Ready ready) {
  if (ready(state_.load(std::memory_order_relaxed))) {
    return;
  }
  // A few microseconds: the other side is usually about to move on. Past them it is in a long
  // call, a slow disk, or has no processor to run on: sleep, leaving the processor to it.
  constexpr int kSpins = 1 << 8;
  lock.unlock();
  for (int spin = 0; spin < kSpins && !ready(state_.load(std::memory_order_relaxed)); ++spin) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  lock.lock();
  changed_.wait(lock, [&] { return ready(state_.load(std::memory_order_relaxed)); });
}

void StepHandOver::moveTo(State next) {
  state_.store(next, std::memory_order_relaxed);
  changed_.notify_one();
}

void StepHandOver::give() {
  std::lock_guard<std::mutex> lock(mutex_);
  assert(state_.load(std::memory_order_relaxed) == State::Idle);
  moveTo(State::Given);
}

bool StepHandOver::collect() {
  std::unique_lock<std::mutex> lock(mutex_);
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
  std::unique_lock<std::mutex> lock(mutex_);
  waitUntil(lock, [](State s) { return s != State::Taken; });
  moveTo(State::Closed);
}

bool StepHandOver::awaitStep() {
  std::unique_lock<std::mutex> lock(mutex_);
  waitUntil(lock, [](State s) { return s == State::Given || s == State::Closed; });
  if (state_.load(std::memory_order_relaxed) == State::Closed) {
    return false;
  }
  moveTo(State::Taken);
  return true;
}

void StepHandOver::finishStep() {
  std::lock_guard<std::mutex> lock(mutex_);
  assert(state_.load(std::memory_order_relaxed) == State::Taken);
  moveTo(State::Done);
}

}  // namespace rozudida::sortmerge
