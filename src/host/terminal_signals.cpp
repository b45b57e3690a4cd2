#include "host/terminal_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>

#include "host/default_signal_action.h"
#include "host/signal_kinds.h"
#include "host/temporary_files.h"
#include "host/terminal_mode.h"
#include "platform/signal_end_line.h"
#include "platform/terminal_renderer.h"

namespace rozudida::platform {
namespace {

enum class Reaction {
  None,    // left as it is: ignored, stopping or uncatchable by default
  Quit,    // a request to end: through the quit path, a second one at once
  Fault,   // give the terminal back, then the default action
  Ignore,  // a failed write reports it instead
  Resize,
  Stop,      // give the terminal back, then stop
  Continue,  // take the terminal again, draw the whole screen
};

Reaction reactionTo(int signalNumber) {
  switch (signalNumber) {
    case SIGPIPE:
    case SIGXFSZ: return Reaction::Ignore;
    case SIGWINCH: return Reaction::Resize;
    case SIGTSTP: return Reaction::Stop;
    case SIGCONT: return Reaction::Continue;
    default: break;
  }
  switch (signalKind(signalNumber)) {
    case SignalKind::RequestToEnd: return Reaction::Quit;
    case SignalKind::Fault: return Reaction::Fault;
    case SignalKind::Other: break;
  }
  return Reaction::None;
}

// Enough for giveTerminalBack(), which only calls write(2) and tcsetattr(3).
constexpr size_t kFaultStackBytes = 64 * 1024;

// The one piece of process-wide mutable state of the platform layer. A signal handler gets no
// argument of ours, so what it sets (the flags) and what it must undo (the terminal's modes) can
// only live in a file-local object. Only async-signal-safe things happen to it inside handlers:
// sig_atomic_t flags are set, and the saved modes are read after their flag says they are whole.
struct SignalState {
  volatile std::sig_atomic_t quitSignals = 0;  // requests to end seen, capped at 1
  volatile std::sig_atomic_t quitSignal = 0;   // the number of the first one
  std::atomic<bool> quitRequested{false};      // quitSignals != 0, for other threads to see
  volatile std::sig_atomic_t resized = 0;      // SIGWINCH since the last takeTerminalResized()
  volatile std::sig_atomic_t installed = 0;    // a TerminalSignals exists
  volatile std::sig_atomic_t haveTerminalModes = 0;
  int terminalFd = -1;
  termios terminalModes{};  // found before raw mode
  termios rawModes{};       // set for the run
  volatile std::sig_atomic_t haveScreenModes = 0;
  int screenFd = -1;
  // Set by a stop that gave the terminal back; cleared by whichever takes it again.
  std::atomic<bool> givenBack{false};
  // The pipe that wakes a wait (see the header); -1 while there is none.
  std::atomic<int> wakeReader{-1};
  std::atomic<int> wakeWriter{-1};
};

SignalState state;
static_assert(std::atomic<bool>::is_always_lock_free, "set in a signal handler");
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

// Async-signal-safe: one write(2), errno kept for the code the signal interrupted. A full pipe
// already holds a byte that wakes the wait, so a write that fails loses nothing.
void wakeWaits() {
  const int writer = state.wakeWriter.load(std::memory_order_acquire);
  if (writer >= 0) {
    const int saved = errno;
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = write(writer, &byte, 1);
    errno = saved;
  }
}

// Async-signal-safe: write(2), tcgetattr(3) and tcsetattr(3) only.
void giveTerminalBack() {
  if (state.haveScreenModes) {
    const std::string_view leave = TerminalRenderer::leaveSequence();
    [[maybe_unused]] const ssize_t written = write(state.screenFd, leave.data(), leave.size());
  }
  termios current{};
  termios restored{};
  if (state.haveTerminalModes && tcgetattr(state.terminalFd, &current) == 0 &&
      restoredModes(state.terminalModes, state.rawModes, current, restored)) {
    tcsetattr(state.terminalFd, TCSANOW, &restored);
  }
}

// Async-signal-safe: tcsetattr(3) and write(2) only. The run's own raw mode and alternate screen,
// as the console took them at its start; the next frame redraws everything.
void takeTerminalAgain() {
  if (state.haveTerminalModes) {
    tcsetattr(state.terminalFd, TCSANOW, &state.rawModes);
  }
  if (state.haveScreenModes) {
    const std::string_view enter = TerminalRenderer::enterSequence();
    [[maybe_unused]] const ssize_t written = write(state.screenFd, enter.data(), enter.size());
  }
  state.resized = 1;
  wakeWaits();
}

void onContinue(int) {
  const int saved = errno;
  state.givenBack.store(false);
  takeTerminalAgain();
  errno = saved;
}

// Runs on the thread that takes SIGTSTP: the main thread, since every other thread of the run
// blocks signals. The process stops inside this handler; onContinue runs there too when it goes on.
void onStop(int) {
  const int saved = errno;
  giveTerminalBack();
  state.givenBack.store(true);
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction ours {};
  sigaction(SIGTSTP, &stop, &ours);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGTSTP);
  sigset_t mask;
  pthread_sigmask(SIG_UNBLOCK, &only, &mask);
  raise(SIGTSTP);  // stops here; returns once continued
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
  if (state.givenBack.exchange(false)) {
    takeTerminalAgain();  // the kernel dropped the stop: no SIGCONT will come
  }
  errno = saved;
}

void dieBy(int signalNumber) {
  giveTerminalBack();
  const MarkedFile marked = removeTemporaryFiles();
  // After the terminal is given back, so that the line stays below the screen. It names the first
  // request to end, as the program's own end would have.
  writeSignalEndLine(state.quitSignals > 0 ? state.quitSignal : signalNumber, marked == MarkedFile::Removed);
  // Blocked while this handler runs; delivered with the default action as soon as it returns.
  raiseWithDefaultAction(signalNumber);
}

void onQuitSignal(int signalNumber) {
  if (state.quitSignals > 0) {
    dieBy(signalNumber);
    return;
  }
  state.quitSignal = signalNumber;
  state.quitSignals = 1;
  state.quitRequested.store(true, std::memory_order_release);
  wakeWaits();  // after the flags, so that the wait it ends sees them
}

void onResize(int) {
  state.resized = 1;
  wakeWaits();
}

void onFault(int signalNumber) { dieBy(signalNumber); }

struct sigaction actionFor(Reaction reaction) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  switch (reaction) {
    case Reaction::Quit: action.sa_handler = onQuitSignal; break;
    case Reaction::Fault:
      action.sa_handler = onFault;
      action.sa_flags |= SA_ONSTACK;
      break;
    case Reaction::Ignore: action.sa_handler = SIG_IGN; break;
    case Reaction::Resize: action.sa_handler = onResize; break;
    case Reaction::Stop: action.sa_handler = onStop; break;
    case Reaction::Continue: action.sa_handler = onContinue; break;
    case Reaction::None: action.sa_handler = SIG_DFL; break;
  }
  return action;
}

}  // namespace

TerminalSignals::TerminalSignals() {
  assert(!state.installed && "one TerminalSignals at a time");
  state.quitSignals = 0;
  state.quitSignal = 0;
  state.quitRequested.store(false);
  state.resized = 0;
  state.installed = 1;
  rememberSignalNames();
  // Before the handlers that write to it. Without it (no descriptor left), a wait still ends by a
  // signal its own thread takes.
  if (int ends[2]; pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
    state.wakeReader.store(ends[0]);
    state.wakeWriter.store(ends[1], std::memory_order_release);
  }

  // A stack of our own for the fault handlers, unless the process already has one. Without the
  // memory for it (a tight ulimit -v) they run on the thread's stack.
  if (sigaltstack(nullptr, &previousStack_) == 0 && (previousStack_.ss_flags & SS_DISABLE) != 0) {
    faultStack_.reset(new (std::nothrow) char[kFaultStackBytes]);
  }
  if (faultStack_ != nullptr) {
    stack_t stack{};
    stack.ss_sp = faultStack_.get();
    stack.ss_size = kFaultStackBytes;
    stackChanged_ = sigaltstack(&stack, nullptr) == 0;
  }

  for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
    const Reaction reaction = reactionTo(signalNumber);
    if (reaction == Reaction::None) {
      continue;
    }
    if (sigaction(signalNumber, nullptr, &previous_[signalNumber]) != 0 ||
        previous_[signalNumber].sa_handler == SIG_IGN) {
      continue;
    }
    const struct sigaction action = actionFor(reaction);
    changed_[signalNumber] = sigaction(signalNumber, &action, nullptr) == 0;
  }
}

TerminalSignals::~TerminalSignals() {
  for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
    if (!changed_[signalNumber]) {
      continue;
    }
    // A handler installed over ours later (which chains to ours) stays: its owner relies on it.
    struct sigaction current {};
    if (sigaction(signalNumber, nullptr, &current) == 0 &&
        current.sa_handler == actionFor(reactionTo(signalNumber)).sa_handler) {
      sigaction(signalNumber, &previous_[signalNumber], nullptr);
    }
  }
  if (stackChanged_) {
    sigaltstack(&previousStack_, nullptr);
  }
  // After the handlers are gone: none may write to a number that close() frees for reuse.
  for (std::atomic<int>* end : {&state.wakeWriter, &state.wakeReader}) {
    if (const int fd = end->exchange(-1); fd >= 0) {
      close(fd);
    }
  }
  state.haveTerminalModes = 0;
  state.haveScreenModes = 0;
  state.givenBack.store(false);
  state.quitSignals = 0;
  state.quitSignal = 0;
  state.quitRequested.store(false);
  state.resized = 0;
  state.installed = 0;
}

void TerminalSignals::rememberTerminalModes(int fd, const termios& saved, const termios& set) {
  state.haveTerminalModes = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  state.terminalFd = fd;
  state.terminalModes = saved;
  state.rawModes = set;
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

const std::atomic<bool>& quitRequestedFlag() { return state.quitRequested; }

int quitSignalNumber() { return state.quitSignals != 0 ? state.quitSignal : 0; }

bool takeTerminalResized() {
  if (state.resized == 0) {
    return false;
  }
  state.resized = 0;
  return true;
}

InputWait waitForInput(int fd, int timeoutMillis) {
  const int wakeReader = state.wakeReader.load();
  // poll(2) passes over an entry whose descriptor is negative.
  std::array<pollfd, 2> watched{{{fd, POLLIN, 0}, {wakeReader, POLLIN, 0}}};
  const int result = poll(watched.data(), watched.size(), timeoutMillis);
  if (result < 0 && errno != EINTR) {
    return InputWait::Failed;
  }
  if (result > 0 && watched[1].revents == 0) {
    return InputWait::Ready;
  }
  if (result == 0) {
    return InputWait::TimedOut;
  }
  // A signal, perhaps taken by this thread (EINTR), whose byte is in the pipe too. Every byte so
  // far goes: each one says only "look at the flags", which the caller does next.
  if (wakeReader >= 0) {
    std::array<char, 64> bytes;
    while (read(wakeReader, bytes.data(), bytes.size()) > 0) {
    }
  }
  return InputWait::Signal;
}

}  // namespace rozudida::platform
