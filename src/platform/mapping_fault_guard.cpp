#include "platform/mapping_fault_guard.h"

#include <setjmp.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace rozudida::platform {
namespace {

// The copy a thread is in, if any. Written by that thread only; read by the handler, which runs on
// the thread that faulted.
struct GuardedCopy {
  sigjmp_buf exit;
  uintptr_t from = 0;
  uintptr_t fromEnd = 0;
  uintptr_t to = 0;
  uintptr_t toEnd = 0;
  volatile sig_atomic_t active = 0;
};

thread_local GuardedCopy current;

// What handled SIGBUS before; every fault that is not a guarded copy's goes there. Process-wide
// by nature: a signal handler gets no argument of ours.
struct sigaction previous {};
std::mutex installing;

void onBusError(int signalNumber, siginfo_t* info, void* context) {
  GuardedCopy& copy = current;
  const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
  if (copy.active != 0 &&
      ((at >= copy.from && at < copy.fromEnd) || (at >= copy.to && at < copy.toEnd))) {
    copy.active = 0;
    siglongjmp(copy.exit, 1);
  }
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signalNumber, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signalNumber);
    return;
  }
  // The default action; a fault cannot be ignored (returning would repeat it forever).
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signalNumber, &fallback, nullptr);
  raise(signalNumber);
}

}  // namespace

void installMappingFaultGuard() {
  std::lock_guard<std::mutex> lock(installing);
  struct sigaction now {};
  if (sigaction(SIGBUS, nullptr, &now) != 0) {
    return;
  }
  if ((now.sa_flags & SA_SIGINFO) != 0 && now.sa_sigaction == onBusError) {
    return;
  }
  previous = now;
  struct sigaction guard {};
  guard.sa_sigaction = onBusError;
  sigemptyset(&guard.sa_mask);
  // SA_NODEFER: the jump out of the handler leaves SIGBUS unblocked without restoring a signal
  // mask, so sigsetjmp need not save one (which would cost a system call per copy).
  guard.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  sigaction(SIGBUS, &guard, nullptr);
}

bool guardedCopy(void* to, const void* from, size_t bytes) {
  // Only `current` is touched after sigsetjmp: a local would be clobbered by the jump back.
  if (sigsetjmp(current.exit, 0) != 0) {
    return false;
  }
  current.from = reinterpret_cast<uintptr_t>(from);
  current.fromEnd = current.from + bytes;
  current.to = reinterpret_cast<uintptr_t>(to);
  current.toEnd = current.to + bytes;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  current.active = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(to, from, bytes);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  current.active = 0;
  return true;
}

}  // namespace rozudida::platform
