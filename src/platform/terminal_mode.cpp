/*
 * Saves a terminal's modes, switches it to raw input and later puts them back, with active_
 * recording whether there is anything to undo.
 */
#include "platform/terminal_mode.h"

#include <unistd.h>

namespace rozudida::platform {

TerminalMode::TerminalMode(int fd) : fd_(fd) {
  if (!isatty(fd) || tcgetattr(fd, &saved_) != 0) {
    return;
  }
  termios raw = saved_;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  raw.c_lflag |= ISIG;
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  // With both at 0, read() returns 0 when no byte waits, which TerminalKeyboard::drain() would
  // take for end of file had it not polled first.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  // TCSANOW, not TCSAFLUSH: keys typed before the switch are kept, not thrown away.
  if (tcsetattr(fd, TCSANOW, &raw) == 0) {
    active_ = true;
  }
}

void TerminalMode::restore() {
  if (!active_) {
    return;
  }
  tcsetattr(fd_, TCSANOW, &saved_);
  active_ = false;
}

}  // namespace rozudida::platform
