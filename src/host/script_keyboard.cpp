#include "host/script_keyboard.h"

#include <unistd.h>

#include <cerrno>

#include "host/terminal_signals.h"

namespace rozudida::platform {

ScriptKeyboard::ScriptKeyboard(int fd, std::function<void()> beforeWait, MillisClock clock)
    : fd_(fd), beforeWait_(std::move(beforeWait)), clock_(clock), quit_(quitSignalFlag()) {}

void ScriptKeyboard::fill(bool block) {
  while (!ended_ && head_ == size_) {
    // Wait for input before reading: the descriptor's flags are shared with whoever else holds the
    // pipe, so it is never switched to non-blocking.
    const InputWait wait = waitForInput(fd_, block ? -1 : 0);
    if (wait == InputWait::Signal) {
      if (*quit_) {
        return;
      }
      if (block && beforeWait_) {
        beforeWait_();  // perhaps a resize: show the screen again as it now fits
      }
      continue;
    }
    if (wait == InputWait::Failed) {
      error_ = errno;
      ended_ = true;
      return;
    }
    if (wait == InputWait::TimedOut) {
      return;
    }
    const ssize_t count = read(fd_, buffer_.data(), buffer_.size());
    if (count > 0) {
      head_ = 0;
      size_ = static_cast<size_t>(count);
    } else if (count == 0) {
      ended_ = true;
    } else if (errno != EINTR && errno != EAGAIN) {
      error_ = errno;
      ended_ = true;
    } else if (!block) {
      return;
    }
  }
}

std::optional<Key> ScriptKeyboard::pollKey() {
  if (*quit_) {
    return Key{kEscapeCode, 0};
  }
  if (head_ == size_) {
    // Once the script has ended nothing more can come: no clock to read (the index pass polls
    // once a record, and "printf Y |" ends before it).
    if (ended_) {
      return std::nullopt;
    }
    const int64_t now = clock_();
    if (now < nextCheck_) {
      return std::nullopt;
    }
    nextCheck_ = now + kCheckIntervalMillis;
    fill(false);
  }
  if (head_ < size_ && buffer_[head_] == kEscapeCode) {
    ++head_;
    return Key{kEscapeCode, 0};
  }
  return std::nullopt;
}

std::optional<Key> ScriptKeyboard::waitKey() {
  if (beforeWait_) {
    beforeWait_();
  }
  if (*quit_) {
    return std::nullopt;
  }
  fill(true);
  if (*quit_ || head_ == size_) {
    return std::nullopt;
  }
  return Key{buffer_[head_++], 0};
}

}  // namespace rozudida::platform
