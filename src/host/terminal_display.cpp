/*
 * Puts a screen on a terminal descriptor, either as frames with cursor addressing or as plain
 * text, a choice fixed at construction. Frames go from update() or flush() through draw() and the
 * renderer; text goes from flush() or end() through showPlain(). Both end in writeAll(), where one
 * lasting error silences all later output. last_ only points at the caller's screen, which must
 * stay alive for flushLast().
 */
#include "host/terminal_display.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "host/terminal_signals.h"
#include "platform/screen_image.h"

namespace rozudida::platform {

TerminalDisplay::TerminalDisplay(int fd, MillisClock clock, TerminalTraits traits)
    : fd_(fd), clock_(clock), plain_(!traits.cursorAddressing), utf8_(traits.utf8), renderer_(traits) {}

void TerminalDisplay::showPlain(const Screen& screen) {
  std::string text;
  for (const char c : plainTextImage(screen, utf8_)) {
    text += c == '\n' ? std::string_view("\r\n") : std::string_view(&c, 1);
  }
  if (text != plainShown_) {
    writeAll(text);
    plainShown_ = std::move(text);
  }
}

void TerminalDisplay::readSize() {
  winsize size{};
  if (ioctl(fd_, TIOCGWINSZ, &size) == 0) {
    renderer_.setTerminalSize(size.ws_row, size.ws_col);
  } else {
    // Zero by zero stands for an unknown size, which the renderer replaces by its default.
    renderer_.setTerminalSize(0, 0);
  }
}

// Goes on after a partial write: with 100 bytes given and 60 taken, the next pass sends the other
// 40, so no escape sequence is left cut in two.
void TerminalDisplay::writeAll(std::string_view bytes) {
  while (!broken_ && !bytes.empty()) {
    const ssize_t written = write(fd_, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && errno == EAGAIN) {
      pollfd ready{fd_, POLLOUT, 0};
      poll(&ready, 1, 100);
    } else {
      broken_ = true;
    }
  }
}

void TerminalDisplay::begin() {
  if (active_) {
    return;
  }
  if (plain_) {
    active_ = true;
    return;
  }
  readSize();
  takeTerminalResized();  // the size just read is current
  writeAll(TerminalRenderer::enterSequence());
  active_ = true;
}

void TerminalDisplay::draw(const Screen& screen, int64_t nowMillis) {
  // Moved on by flush() as well, and even when nothing is drawn: after a call at 1000, update()
  // returns early until 1033.
  nextFrame_ = nowMillis + kFrameMillis;
  if (!active_ || plain_) {
    return;
  }
  if (takeTerminalResized()) {
    readSize();
  }
  pending_.clear();
  renderer_.render(screen, pending_);
  writeAll(pending_);
}

void TerminalDisplay::update(const Screen& screen) {
  last_ = &screen;
  const int64_t now = clock_();
  if (now < nextFrame_) {
    return;
  }
  draw(screen, now);
}

void TerminalDisplay::flush(const Screen& screen) {
  last_ = &screen;
  if (plain_ && active_) {
    if (takeTerminalResized()) {
      plainShown_.clear();  // resized, or taken again after a stop: the text is written again
    }
    showPlain(screen);
    return;
  }
  draw(screen, clock_());
}

void TerminalDisplay::flushLast() {
  if (last_ != nullptr) {
    flush(*last_);
  }
}

void TerminalDisplay::end(const Screen* screen) {
  if (!active_) {
    return;
  }
  if (plain_) {
    if (screen != nullptr) {
      showPlain(*screen);
    }
    active_ = false;
    last_ = nullptr;
    return;
  }
  if (takeTerminalResized()) {
    readSize();
  }
  // The leave sequence comes first, so that the final image lands on the normal screen and not on
  // the alternate one being left.
  std::string bytes(TerminalRenderer::leaveSequence());
  if (screen != nullptr) {
    bytes += renderer_.finalImage(*screen);
  }
  writeAll(bytes);
  active_ = false;
  last_ = nullptr;
}

}  // namespace rozudida::platform
