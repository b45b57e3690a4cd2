// Signals for a run that owns the terminal. No signal whose default ends the process may end it
// with the terminal left raw and the alternate screen on.
//
// - Requests to end (SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
//   SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT and the real-time signals): the first one only notes the
//   signal, which the keyboards turn into Escape (pollKey) or "no key will come" (waitKey), and
//   raises the cancel flag (quitRequestedFlag), which stops a sort at its next block; so the run
//   ends through its own quit path and leaves the files as that path leaves them; the program
//   then ends by that signal (endBySignal). A second one gives the terminal back, removes this
//   process's temporary files (temporary_files.h; the one marked complete it names), writes the
//   prepared line on standard error (signal_end_line.h) and ends the process at once by the same
//   signal.
// - Faults and requests to dump core (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT,
//   SIGQUIT): the terminal is given back, the temporary files removed and the line written, then
//   the signal takes its default action. These run on an alternate stack (ours, or the one the
//   process has already), so that a stack overflow still gives the terminal back; without the
//   memory for ours, on the thread's stack.
// - SIGPIPE is ignored: output to a reader that has gone (`rozudida X | true`) fails as a write
//   error, which the display and the final image treat as the end of output.
// - SIGXFSZ is ignored: a write beyond the file-size limit (`ulimit -f`) then fails like a full
//   disk, and the step that wrote reports it.
// - SIGWINCH marks the terminal as resized.
// - SIGTSTP (Ctrl-Z, the terminal's suspend key, or `kill -TSTP`) suspends the run as a full-screen
//   program is suspended: the terminal is given back as on a fatal signal, then the process stops
//   by SIGTSTP's default action, at once, whatever the run is doing (the sort included). SIGCONT
//   (`fg`, or any continue after a stop, SIGSTOP's too) takes the terminal again (the run's raw
//   mode, the alternate screen) and marks it as resized, so that the next frame draws the whole
//   screen again; the prompt, waiting for a key, draws it at once. A stop whose default action the
//   kernel drops (a process group without a shell to resume it) takes the terminal again at once.
// Why a pipe: a flag alone cannot end a wait. A signal that lands between a wait's look at the
// flags and its poll(2), or one that the kernel hands to another thread of the process, interrupts
// no poll, and the prompt would wait on for a key. So the handlers of requests to end, of SIGWINCH
// and of SIGCONT also write a byte to a pipe (non-blocking, close-on-exec) that is made when the handlers
// are installed, and waitForInput() polls its reading end beside the input: the wait wakes
// whichever thread took the signal, and whenever it came.
// A signal that was ignored when the handlers were installed (nohup, a background job) stays
// ignored. SIGKILL and SIGSTOP cannot be caught: SIGSTOP leaves the terminal to the shell, which
// takes its own modes back, and the run takes its own again at SIGCONT.
#pragma once

#include <signal.h>
#include <termios.h>

#include <array>
#include <atomic>
#include <csignal>
#include <memory>

#include "platform/requests_to_end.h"

namespace rozudida::platform {

// Installs the handlers for its lifetime; one at a time in a process. Signals are installed once,
// here: anything that installs its own handler later (and chains to ours) keeps it for the run.
class TerminalSignals {
 public:
  TerminalSignals();
  ~TerminalSignals();
  TerminalSignals(const TerminalSignals&) = delete;
  TerminalSignals& operator=(const TerminalSignals&) = delete;

  // What a process killed by a signal must give back. Remember after making the change, forget
  // before undoing it the ordinary way. The terminal's modes are given back as TerminalMode gives
  // them back: what was changed from `saved` to `set`, if the terminal is still in `set`.
  void rememberTerminalModes(int fd, const termios& saved, const termios& set);
  void forgetTerminalModes();
  void rememberScreenModes(int fd);  // the renderer's alternate screen, colours, hidden cursor
  void forgetScreenModes();

 private:
  std::array<struct sigaction, NSIG> previous_{};  // dispositions before install, by signal
  std::array<bool, NSIG> changed_{};               // the signals whose disposition this changed
  std::unique_ptr<char[]> faultStack_;             // the stack the fault handlers run on
  stack_t previousStack_{};
  bool stackChanged_ = false;
};

// Nonzero from the first request to end on. The address stays valid for the whole process;
// the flag reads 0 while no handlers are installed.
const volatile std::sig_atomic_t* quitSignalFlag();

// True from the first request to end on (false while no handlers are installed): the cancel flag
// that long work (the sort) checks as it goes, to stop at once. The address stays valid for the
// whole process.
const std::atomic<bool>& quitRequestedFlag();

// The first request to end that arrived, 0 when none did (or no handlers are installed).
int quitSignalNumber();

// True when the terminal was resized, or taken again after a stop, since the last call: the next
// frame draws the whole screen.
bool takeTerminalResized();

// How waitForInput() ended.
enum class InputWait {
  Ready,     // the descriptor can be read (or has reached its end or an error)
  TimedOut,  // the time passed with nothing to read
  Signal,    // a signal came: look at the flags again (quitSignalFlag, takeTerminalResized)
  Failed,    // poll(2) failed
};

// Waits until `fd` can be read, for `timeoutMillis` at most (-1: without limit), or until a request
// to end or a resize arrives on any thread. Signal also reports one that came before the call, since
// the last wait: so none that lands after the caller looked at the flags is missed. Without
// handlers installed, only a signal that the calling thread takes ends the wait.
InputWait waitForInput(int fd, int timeoutMillis);

// The program's own end after a request: holdRequestsToEnd(), then endBySignal() with the terminal
// given back (platform/requests_to_end.h).

}  // namespace rozudida::platform
