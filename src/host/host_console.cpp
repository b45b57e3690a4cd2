#include "host/host_console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "host/script_keyboard.h"
#include "host/terminal_display.h"
#include "host/terminal_keyboard.h"
#include "host/terminal_mode.h"
#include "host/terminal_signals.h"
#include "platform/screen.h"
#include "platform/screen_image.h"

namespace rozudida::platform {
namespace {

// 0 when all of `bytes` was written, else the errno of the write that failed.
int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      return written < 0 ? errno : EIO;
    }
  }
  return 0;
}

// The keyboard's terminal opened for writing, when standard input is a terminal and standard output
// is not: the controlling terminal (/dev/tty) when that is the keyboard's, else the keyboard's own
// device. -1 when there is none to open.
int openKeyboardTerminal(int inputFd) {
  struct stat keyboard {};
  if (isatty(inputFd) != 1 || fstat(inputFd, &keyboard) != 0) {
    return -1;
  }
  const auto opened = [&keyboard](const char* path) {
    const int fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    struct stat device {};
    if (fd >= 0 && (isatty(fd) != 1 || fstat(fd, &device) != 0 || device.st_rdev != keyboard.st_rdev)) {
      close(fd);
      return -1;
    }
    return fd;
  };
  if (const int fd = opened("/dev/tty"); fd >= 0) {
    return fd;
  }
  char name[256];
  return ttyname_r(inputFd, name, sizeof name) == 0 ? opened(name) : -1;
}

}  // namespace

// Members are built in the order the terminal must be taken (signals first, so that a signal
// during set-up already gives back what was taken) and destroyed in the reverse order.
struct HostConsole::Parts {
  Parts(int inputFd, int outputFd, TerminalTraits traits)
      : outputFd(outputFd),
        inputMode(inputFd),
        outputIsTerminal(isatty(outputFd) == 1),
        ownTerminalFd(outputIsTerminal ? -1 : openKeyboardTerminal(inputFd)) {
    if (inputMode.active()) {
      signals.rememberTerminalModes(inputFd, inputMode.saved(), inputMode.set());
    }
    if (const int displayFd = outputIsTerminal ? outputFd : ownTerminalFd; displayFd >= 0) {
      terminalDisplay.emplace(displayFd, coarseMonotonicMillis, traits);
      terminalDisplay->begin();
      if (traits.cursorAddressing) {  // else there is no screen mode to undo
        signals.rememberScreenModes(displayFd);
      }
    }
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
    if (terminalDisplay && terminalDisplay->active()) {
      signals.forgetScreenModes();
      terminalDisplay->end(nullptr);
    }
    signals.forgetTerminalModes();
    inputMode.restore();
    if (ownTerminalFd >= 0) {
      close(ownTerminalFd);
    }
  }

  TerminalSignals signals;
  int outputFd;
  TerminalMode inputMode;
  bool outputIsTerminal;
  // The keyboard's terminal, opened to show the run when standard output goes elsewhere; -1 if not.
  int ownTerminalFd;
  std::optional<TerminalDisplay> terminalDisplay;
  NullDisplay nullDisplay;
  std::optional<TerminalKeyboard> terminalKeyboard;
  std::optional<ScriptKeyboard> scriptKeyboard;
  bool finished = false;
};

HostConsole::HostConsole(TerminalTraits traits) : HostConsole(STDIN_FILENO, STDOUT_FILENO, traits) {}

HostConsole::HostConsole(int inputFd, int outputFd, TerminalTraits traits)
    : parts_(std::make_unique<Parts>(inputFd, outputFd, traits)) {}

HostConsole::~HostConsole() = default;

Keyboard& HostConsole::keyboard() {
  if (parts_->terminalKeyboard) {
    return *parts_->terminalKeyboard;
  }
  return *parts_->scriptKeyboard;
}

Display& HostConsole::display() {
  if (parts_->terminalDisplay) {
    return *parts_->terminalDisplay;
  }
  return parts_->nullDisplay;
}

int HostConsole::quitSignal() const { return quitSignalNumber(); }

std::optional<HostConsole::TerminalSize> HostConsole::smallTerminal() const {
  const std::optional<TerminalDisplay>& shown = parts_->terminalDisplay;
  if (!parts_->finished || !shown || !shown->cutToSize() ||
      (shown->terminalRows() >= Screen::kRows && shown->terminalColumns() >= Screen::kColumns)) {
    return std::nullopt;
  }
  return TerminalSize{shown->terminalRows(), shown->terminalColumns()};
}

int HostConsole::finish(const Screen& screen) {
  if (parts_->finished) {
    return 0;
  }
  parts_->finished = true;
  if (parts_->terminalDisplay) {
    parts_->signals.forgetScreenModes();
    parts_->terminalDisplay->end(&screen);
  }
  if (!parts_->outputIsTerminal) {
    return writeAll(parts_->outputFd, plainTextImage(screen));
  }
  return 0;
}

}  // namespace rozudida::platform
