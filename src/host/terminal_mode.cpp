#include "host/terminal_mode.h"

#include <unistd.h>

namespace rozudida::platform {
namespace {

// `current` flag word with the bits that `saved` and `set` differ in taken from `saved`; false
// when one of those bits no longer has the value of `set`.
bool restoredFlags(tcflag_t saved, tcflag_t set, tcflag_t current, tcflag_t& restored) {
  const tcflag_t changed = saved ^ set;
  if (((current ^ set) & changed) != 0) {
    return false;
  }
  restored = (current & ~changed) | (saved & changed);
  return true;
}

}  // namespace

bool restoredModes(const termios& saved, const termios& set, const termios& current, termios& restored) {
  restored = current;
  if (!restoredFlags(saved.c_iflag, set.c_iflag, current.c_iflag, restored.c_iflag) ||
      !restoredFlags(saved.c_oflag, set.c_oflag, current.c_oflag, restored.c_oflag) ||
      !restoredFlags(saved.c_cflag, set.c_cflag, current.c_cflag, restored.c_cflag) ||
      !restoredFlags(saved.c_lflag, set.c_lflag, current.c_lflag, restored.c_lflag)) {
    return false;
  }
  for (int i = 0; i < NCCS; ++i) {
    if (saved.c_cc[i] != set.c_cc[i]) {
      if (current.c_cc[i] != set.c_cc[i]) {
        return false;
      }
      restored.c_cc[i] = saved.c_cc[i];
    }
  }
  return true;
}

TerminalMode::TerminalMode(int fd) : fd_(fd) {
  if (!isatty(fd) || tcgetattr(fd, &saved_) != 0) {
    return;
  }
  termios raw = saved_;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  raw.c_lflag |= ISIG;
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  // TCSANOW, not TCSAFLUSH: keys typed before the switch are kept, not thrown away. What the
  // terminal took of the request is what restore() compares with.
  if (tcsetattr(fd, TCSANOW, &raw) == 0) {
    if (tcgetattr(fd, &set_) != 0) {
      set_ = raw;
    }
    active_ = true;
  }
}

void TerminalMode::restore() {
  if (!active_) {
    return;
  }
  active_ = false;
  termios current{};
  termios restored{};
  if (tcgetattr(fd_, &current) == 0 && restoredModes(saved_, set_, current, restored)) {
    tcsetattr(fd_, TCSANOW, &restored);
  }
}

}  // namespace rozudida::platform
