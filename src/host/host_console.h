// The process's terminal for one run: keyboard, display, signals, and giving it all back.
#pragma once

#include <memory>
#include <optional>

#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/terminal_traits.h"

namespace rozudida::platform {

class Screen;

// Owns the terminal for the run. The constructor, before anything is drawn, installs the signal
// handlers (terminal_signals.h), switches standard input to raw mode when it is a terminal (so no
// early key is echoed or lost), and takes over standard output with the renderer's alternate screen
// when that is a terminal. When standard output is not a terminal but standard input is (`rozudida
// OTHER > log`), the operator types on that terminal, so the run is shown there (on /dev/tty) while
// standard output still gets only the final image. The keyboard reads the terminal, or standard
// input as a script of answers when it is not one (script_keyboard.h); a script run shows nothing
// live. Every way out gives the terminal back: finish(), the destructor, a second termination
// signal, a fatal signal.
class HostConsole {
 public:
  // Standard input and output, shown as `traits` allow (hostTerminalTraits()).
  explicit HostConsole(TerminalTraits traits);
  HostConsole(int inputFd, int outputFd, TerminalTraits traits = {});
  ~HostConsole();
  HostConsole(const HostConsole&) = delete;
  HostConsole& operator=(const HostConsole&) = delete;

  Keyboard& keyboard();
  Display& display();

  // Ends the showing, once. On a terminal: leaves the alternate screen and prints the final screen
  // to the normal screen, in colour, so it stays readable after the program ends. When standard
  // output is not a terminal: writes plainTextImage(screen) there, the only bytes this run ever
  // writes to it (after doing the former on the keyboard's terminal, if it was shown there).
  // Later calls, and display calls after it, do nothing. The result is the errno of a failed
  // write of that plain image (the output is then incomplete), 0 when it was written or none was
  // due.
  int finish(const Screen& screen);

  // The terminal's size at finish() when the screen was drawn on one smaller than 80x25, cut to
  // fit; nullopt otherwise (a terminal large enough, a plain one, none at all).
  struct TerminalSize {
    int rows;
    int columns;
  };
  std::optional<TerminalSize> smallTerminal() const;

  // The first request to end by a signal during the run (terminal_signals.h), 0 when none came.
  // The caller ends the process by it (endBySignal) once the console is gone.
  int quitSignal() const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace rozudida::platform
