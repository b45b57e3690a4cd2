/*
 * Turns the bytes of a terminal descriptor into keys. pollKey() and waitKey() share one decoder:
 * drain() feeds it, and a sequence it still holds is settled by more bytes or by its timeout. Both
 * look at the quit flag before the queue, so a request to end overtakes keys already typed. After
 * close() nothing more is read, but keys already decoded are still handed out.
 */
#include "host/terminal_keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "host/terminal_signals.h"

namespace rozudida::platform {

TerminalKeyboard::TerminalKeyboard(int fd, std::function<void()> beforeWait, MillisClock clock)
    : fd_(fd), beforeWait_(std::move(beforeWait)), clock_(clock), quit_(quitSignalFlag()) {}

void TerminalKeyboard::drain(int64_t nowMillis) {
  if (closed_) {
    return;
  }
  const size_t room = decoder_.roomForBytes();
  if (room == 0) {
    return;  // the queue is full; the rest stays in the terminal's own buffer
  }
  pollfd ready{fd_, POLLIN, 0};
  if (poll(&ready, 1, 0) <= 0) {
    return;
  }
  std::array<uint8_t, KeyDecoder::kQueueCapacity> bytes{};
  // Takes no more than the queue has room for: with room for 5, at most 5 bytes leave the
  // terminal's buffer.
  const ssize_t count = read(fd_, bytes.data(), std::min(room, bytes.size()));
  if (count > 0) {
    for (ssize_t i = 0; i < count; ++i) {
      decoder_.feed(bytes[static_cast<size_t>(i)], nowMillis);
    }
  } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
    close(count == 0 ? 0 : errno);  // end of file, or EIO: the terminal has gone
  }
}

void TerminalKeyboard::close(int error) {
  closed_ = true;
  error_ = error;
  decoder_.flushPending();
}

std::optional<Key> TerminalKeyboard::pollKey() {
  if (*quit_) {
    return Key{kEscapeCode, 0};
  }
  if (decoder_.hasKey()) {
    return decoder_.next();
  }
  const int64_t now = clock_();
  if (now < nextDrain_) {
    return std::nullopt;
  }
  // After a drain at 100, a call at 101 that finds the queue empty returns nothing; one at 102
  // reads again.
  nextDrain_ = now + kDrainIntervalMillis;
  drain(now);
  settleHeldSequence();
  return decoder_.next();
}

void TerminalKeyboard::settleHeldSequence() {
  // A full queue ends the loop too: drain() would read nothing then, while poll() kept reporting
  // the same input at once.
  while (decoder_.hasPending() && !closed_ && decoder_.roomForBytes() > 0 && !*quit_) {
    const int64_t now = clock_();
    decoder_.expire(now);
    if (!decoder_.hasPending()) {
      return;
    }
    pollfd ready{fd_, POLLIN, 0};
    const int result = poll(&ready, 1, static_cast<int>(decoder_.pendingDeadline() - now));
    if (result == 0) {
      decoder_.flushPending();  // the timeout has passed with nothing more
    } else if (result > 0) {
      drain(clock_());
    } else if (errno != EINTR) {
      close(errno);
    }
  }
}

std::optional<Key> TerminalKeyboard::waitKey() {
  if (beforeWait_) {
    beforeWait_();
  }
  for (;;) {
    if (*quit_) {
      return std::nullopt;
    }
    if (decoder_.hasKey()) {
      return decoder_.next();
    }
    if (closed_) {
      return std::nullopt;
    }
    int timeoutMillis = -1;
    if (decoder_.hasPending()) {
      // Never below 0: a deadline 5 ms past would give -5, which poll(2) takes as a wait without
      // limit.
      timeoutMillis = static_cast<int>(std::max<int64_t>(0, decoder_.pendingDeadline() - clock_()));
    }
    const InputWait wait = waitForInput(fd_, timeoutMillis);
    if (wait == InputWait::Failed) {
      // Goes round again instead of returning, so that a key released by close() is delivered
      // before the nullopt.
      close(errno);
      continue;
    }
    if (wait == InputWait::TimedOut && decoder_.hasPending()) {
      decoder_.flushPending();  // the timeout has passed with nothing more
      continue;
    }
    if (wait == InputWait::Signal && beforeWait_) {
      beforeWait_();  // perhaps a resize: show the screen again as it now fits
    }
    const int64_t now = clock_();
    if (wait == InputWait::Ready) {
      drain(now);
    }
    // A signal can end the wait just as the held sequence runs out of time, so the deadline is
    // checked here as well.
    decoder_.expire(now);
  }
}

}  // namespace rozudida::platform
