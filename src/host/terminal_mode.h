// Raw mode for the terminal the keyboard is read from.
#pragma once

#include <termios.h>

namespace rozudida::platform {

// Raw input on a terminal for its lifetime: no echo, no line buffering, no input translation, no
// flow control, reads that return at once. Ctrl-C still raises SIGINT (ISIG stays on) so that it
// ends the run through the quit path like any termination signal, and the terminal's suspend key
// (Ctrl-Z) raises SIGTSTP, which suspends the run with the terminal given back
// (terminal_signals.h); Ctrl-\ is switched off, since dumping core would leave the terminal raw.
// Output processing is left as it was. Nothing happens when fd is not a terminal.
//
// The terminal is shared: another program of the same terminal (`rozudida X | less`) may set a
// mode of its own while this one runs. restore() therefore puts back only what this object
// changed, and only while the terminal is still in the mode it set (restoredModes()).
class TerminalMode {
 public:
  explicit TerminalMode(int fd);
  ~TerminalMode() { restore(); }
  TerminalMode(const TerminalMode&) = delete;
  TerminalMode& operator=(const TerminalMode&) = delete;

  // True while the terminal is in raw mode because of this object.
  bool active() const { return active_; }
  // The modes found at construction, and those it set; meaningful only while active().
  const termios& saved() const { return saved_; }
  const termios& set() const { return set_; }
  // Gives the terminal back (idempotent): see restoredModes().
  void restore();

 private:
  int fd_;
  bool active_ = false;
  termios saved_{};
  termios set_{};
};

// The modes that give the terminal back, from those found before a program changed them
// (`saved`), those it set (`set`) and those the terminal has now (`current`): `current` with each
// flag and control character that the program changed taken back to its saved value. False when
// the terminal is no longer in the mode the program set (one of those has another value now):
// another program has set its own mode since, and it stays. Async-signal-safe.
bool restoredModes(const termios& saved, const termios& set, const termios& current, termios& restored);

}  // namespace rozudida::platform
