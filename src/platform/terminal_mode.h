// Raw mode for the terminal the keyboard is read from.
#pragma once

#include <termios.h>

namespace rozudida::platform {

// Raw input on a terminal for its lifetime: no echo, no line buffering, no input translation, no
// flow control, reads that return at once. Ctrl-C still raises SIGINT (ISIG stays on) so that it
// ends the run through the quit path like any termination signal; Ctrl-\ and Ctrl-Z are switched
// off, since stopping or dumping core would leave the terminal raw. Output processing is left
// as it was. Nothing happens when fd is not a terminal.
class TerminalMode {
 public:
  explicit TerminalMode(int fd);
  ~TerminalMode() { restore(); }
  TerminalMode(const TerminalMode&) = delete;
  TerminalMode& operator=(const TerminalMode&) = delete;

  // True while the terminal is in raw mode because of this object.
  bool active() const { return active_; }
  // The modes found at construction; meaningful only while active().
  const termios& saved() const { return saved_; }
  // Puts the saved modes back (idempotent).
  void restore();

 private:
  int fd_;
  bool active_ = false;
  termios saved_{};
};

}  // namespace rozudida::platform
