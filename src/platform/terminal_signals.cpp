#include "platform/terminal_signals.h"

#include <unistd.h>

#include <cassert>
#include <atomic>
#include <cstring>
#include <string_view>

#include "platform/terminal_renderer.h"

namespace rozudida::platform {
namespace {

constexpr int kHandled[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGSEGV, SIGBUS,
                            SIGABRT, SIGFPE, SIGILL, SIGQUIT, SIGPIPE};
constexpr int kHandledCount = sizeof(kHandled) / sizeof(kHandled[0]);
static_assert(kHandledCount == 11, "previous_ holds one disposition per handled signal");

// The one piece of process-wide mutable state of the platform layer. A signal handler gets no
// argument of ours, so what it sets (the flags) and what it must undo (the terminal's modes) can
// only live in a file-local object. Only async-signal-safe things happen to it inside handlers:
// sig_atomic_t flags are set, and the saved modes are read after their flag says they are whole.
struct SignalState {
  volatile std::sig_atomic_t quitSignals = 0;   // termination signals seen, capped at 2
  volatile std::sig_atomic_t resized = 0;       // SIGWINCH since the last takeTerminalResized()
  volatile std::sig_atomic_t installed = 0;     // a TerminalSignals exists
  volatile std::sig_atomic_t haveTerminalModes = 0;
  int terminalFd = -1;
  termios terminalModes{};
  volatile std::sig_atomic_t haveScreenModes = 0;
  int screenFd = -1;
};

SignalState state;

// Async-signal-safe: write(2) and tcsetattr(3) only.
void giveTerminalBack() {
  if (state.haveScreenModes) {
    const std::string_view leave = TerminalRenderer::leaveSequence();
    [[maybe_unused]] const ssize_t written = write(state.screenFd, leave.data(), leave.size());
  }
  if (state.haveTerminalModes) {
    tcsetattr(state.terminalFd, TCSANOW, &state.terminalModes);
  }
}

void dieBy(int signalNumber) {
  giveTerminalBack();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signalNumber, &fallback, nullptr);
  // Blocked while this handler runs; delivered with the default action as soon as it returns.
  raise(signalNumber);
}

void onQuitSignal(int signalNumber) {
  if (state.quitSignals > 0) {
    dieBy(signalNumber);
    return;
  }
  state.quitSignals = 1;
}

void onResize(int) { state.resized = 1; }

void onFatalSignal(int signalNumber) { dieBy(signalNumber); }

}  // namespace

TerminalSignals::TerminalSignals() {
  assert(!state.installed && "one TerminalSignals at a time");
  state.quitSignals = 0;
  state.resized = 0;
  state.installed = 1;
  for (int i = 0; i < kHandledCount; ++i) {
    const int signalNumber = kHandled[i];
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (signalNumber == SIGINT || signalNumber == SIGTERM || signalNumber == SIGHUP) {
      action.sa_handler = onQuitSignal;
    } else if (signalNumber == SIGWINCH) {
      action.sa_handler = onResize;
    } else if (signalNumber == SIGPIPE) {
      action.sa_handler = SIG_IGN;
    } else {
      action.sa_handler = onFatalSignal;
    }
    sigaction(signalNumber, nullptr, &previous_[i]);
    if (previous_[i].sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(signalNumber, &action, nullptr);
  }
}

TerminalSignals::~TerminalSignals() {
  for (int i = 0; i < kHandledCount; ++i) {
    sigaction(kHandled[i], &previous_[i], nullptr);
  }
  state.haveTerminalModes = 0;
  state.haveScreenModes = 0;
  state.quitSignals = 0;
  state.resized = 0;
  state.installed = 0;
}

void TerminalSignals::rememberTerminalModes(int fd, const termios& saved) {
  state.haveTerminalModes = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  state.terminalFd = fd;
  state.terminalModes = saved;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  state.haveTerminalModes = 1;
}

void TerminalSignals::forgetTerminalModes() { state.haveTerminalModes = 0; }

void TerminalSignals::rememberScreenModes(int fd) {
  state.haveScreenModes = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  state.screenFd = fd;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  state.haveScreenModes = 1;
}

void TerminalSignals::forgetScreenModes() { state.haveScreenModes = 0; }

const volatile std::sig_atomic_t* quitSignalFlag() { return &state.quitSignals; }

bool takeTerminalResized() {
  if (state.resized == 0) {
    return false;
  }
  state.resized = 0;
  return true;
}

}  // namespace rozudida::platform
