/*
 * Joins keyboard input and screen output into one console, choosing each side separately by
 * whether its descriptor is a terminal. Construction takes the terminal modes, registers them with
 * the signal side and builds one keyboard; callers then work through keyboard() and display().
 * finish() leaves the last screen behind, and destruction gives back what is still held.
 */
#include "platform/host_console.h"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/screen_image.h"
#include "platform/script_keyboard.h"
#include "platform/terminal_display.h"
#include "platform/terminal_keyboard.h"
#include "platform/terminal_mode.h"
#include "platform/terminal_signals.h"

namespace rozudida::platform {
namespace {

// Goes on after a short write with the bytes that remain and retries when a signal interrupts; on
// another error the rest is dropped without a report.
void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

}  // namespace

// Members are built in the order the terminal must be taken (signals first, so that a signal
// during set-up already gives back what was taken) and destroyed in the reverse order.
struct HostConsole::Parts {
  Parts(int inputFd, int outputFd)
      : outputFd(outputFd), inputMode(inputFd), outputIsTerminal(isatty(outputFd) == 1) {
    if (inputMode.active()) {
      signals.rememberTerminalModes(inputFd, inputMode.saved());
    }
    if (outputIsTerminal) {
      terminalDisplay.emplace(outputFd);
      terminalDisplay->begin();
      signals.rememberScreenModes(outputFd);
    }
    // The lambda captures this, so Parts must stay at one address; parts_ holds it by pointer.
    auto showBeforeWait = [this] {
      if (terminalDisplay) {
        terminalDisplay->flushLast();
      }
    };
    if (isatty(inputFd) == 1) {
      terminalKeyboard.emplace(inputFd, showBeforeWait);
    } else {
      scriptKeyboard.emplace(inputFd, showBeforeWait);
    }
  }

  ~Parts() {
    // Ends a display that is still active, as when finish() was never called, with no final
    // screen.
    if (terminalDisplay && terminalDisplay->active()) {
      signals.forgetScreenModes();
      terminalDisplay->end(nullptr);
    }
    signals.forgetTerminalModes();
    inputMode.restore();
  }

  TerminalSignals signals;
  int outputFd;
  TerminalMode inputMode;
  bool outputIsTerminal;
  std::optional<TerminalDisplay> terminalDisplay;
  NullDisplay nullDisplay;
  std::optional<TerminalKeyboard> terminalKeyboard;
  std::optional<ScriptKeyboard> scriptKeyboard;
  bool finished = false;
};

HostConsole::HostConsole() : HostConsole(STDIN_FILENO, STDOUT_FILENO) {}

HostConsole::HostConsole(int inputFd, int outputFd)
    : parts_(std::make_unique<Parts>(inputFd, outputFd)) {}

HostConsole::~HostConsole() = default;

Keyboard& HostConsole::keyboard() {
  if (parts_->terminalKeyboard) {
    return *parts_->terminalKeyboard;
  }
  // The constructor fills exactly one of the two keyboards, so this one needs no test.
  return *parts_->scriptKeyboard;
}

Display& HostConsole::display() {
  if (parts_->terminalDisplay) {
    return *parts_->terminalDisplay;
  }
  return parts_->nullDisplay;
}

int HostConsole::quitSignal() const { return quitSignalNumber(); }

void HostConsole::finish(const Screen& screen) {
  if (parts_->finished) {
    return;
  }
  // Set before the output, so a repeated call neither ends the display twice nor prints the screen
  // again.
  parts_->finished = true;
  if (parts_->terminalDisplay) {
    parts_->signals.forgetScreenModes();
    parts_->terminalDisplay->end(&screen);
  } else {
    writeAll(parts_->outputFd, plainTextImage(screen));
  }
}

}  // namespace rozudida::platform
