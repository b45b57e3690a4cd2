// Signals for a run that owns the terminal.
//
// SIGINT, SIGTERM and SIGHUP ask the run to end: the first one only sets a flag, which the
// keyboards turn into Escape (pollKey) or "no key will come" (waitKey), so the run ends through
// its own quit path and leaves the files as that path leaves them. A second one gives the terminal
// back and ends the process at once by the same signal. SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL
// and SIGQUIT give the terminal back and then take their default action. SIGWINCH marks the
// terminal as resized. SIGPIPE is ignored: output to a reader that has gone (`rozudida X | true`)
// fails as a write error, which the display and the final image treat as the end of output,
// instead of killing the run with the terminal raw. A signal that was ignored when the handlers were installed (nohup, a
// background job) stays ignored.
#pragma once

#include <termios.h>

#include <csignal>

namespace rozudida::platform {

// Installs the handlers for its lifetime; one at a time in a process.
class TerminalSignals {
 public:
  TerminalSignals();
  ~TerminalSignals();
  TerminalSignals(const TerminalSignals&) = delete;
  TerminalSignals& operator=(const TerminalSignals&) = delete;

  // What a process killed by a signal must give back. Remember after making the change, forget
  // before undoing it the ordinary way.
  void rememberTerminalModes(int fd, const termios& saved);
  void forgetTerminalModes();
  void rememberScreenModes(int fd);  // the renderer's alternate screen, colours, hidden cursor
  void forgetScreenModes();

 private:
  struct sigaction previous_[11];  // dispositions before install, in the order of kHandled
};

// Nonzero from the first termination signal on. The address stays valid for the whole process;
// the flag reads 0 while no handlers are installed.
const volatile std::sig_atomic_t* quitSignalFlag();

// True when the terminal was resized since the last call.
bool takeTerminalResized();

}  // namespace rozudida::platform
