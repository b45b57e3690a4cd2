#include "host/mapping_fault_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "host/default_signal_action.h"

namespace rozudida::platform {
namespace {

// The copy a thread is in, if any. Written by that thread only; read and marked by the handler,
// which runs on the thread that faulted.
struct GuardedCopy {
  uintptr_t from = 0;
  uintptr_t fromEnd = 0;
  uintptr_t to = 0;
  uintptr_t toEnd = 0;
  volatile sig_atomic_t active = 0;
  volatile sig_atomic_t faulted = 0;
};

thread_local GuardedCopy current;

// What handled SIGBUS before (every fault that is not a guarded copy's goes there) and the page
// size, both set when the handler is installed. Process-wide by nature: a signal handler gets no
// argument of ours.
struct sigaction previous {};
uintptr_t pageSize = 4096;
std::mutex installing;

// A fault inside a guarded copy puts a page of private zeros where the file's page was: the copy
// then runs on to its end, and finds itself marked. Only that mapping, which its owner gives up at
// once, ever sees the page. (mmap is a bare system call here, safe to make in a handler; a jump
// out of the copy would cost a sigsetjmp per copy instead.)
void onBusError(int signalNumber, siginfo_t* info, void* context) {
  GuardedCopy& copy = current;
  const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
  if (copy.active != 0 && ((at >= copy.from && at < copy.fromEnd) || (at >= copy.to && at < copy.toEnd)) &&
      ::mmap(reinterpret_cast<void*>(at & ~(pageSize - 1)), pageSize, PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
    copy.faulted = 1;
    return;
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
  raiseWithDefaultAction(signalNumber);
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
  pageSize = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  struct sigaction guard {};
  guard.sa_sigaction = onBusError;
  sigemptyset(&guard.sa_mask);
  // SA_NODEFER: a handler chained to may end the process by raising SIGBUS again.
  guard.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigaction(SIGBUS, &guard, nullptr);
}

bool guardedCopy(void* to, const void* from, size_t bytes) {
  GuardedCopy& copy = current;
  copy.from = reinterpret_cast<uintptr_t>(from);
  copy.fromEnd = copy.from + bytes;
  copy.to = reinterpret_cast<uintptr_t>(to);
  copy.toEnd = copy.to + bytes;
  copy.faulted = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  copy.active = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(to, from, bytes);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  copy.active = 0;
  return copy.faulted == 0;
}

}  // namespace rozudida::platform
