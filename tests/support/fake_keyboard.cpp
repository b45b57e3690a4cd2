/*
 * Hands out queued keys in order, counting polls and waits; only waitKey() can reach the planned
 * answers.
 */
#include "fake_keyboard.h"

namespace rozudida::testing {

void FakeKeyboard::type(std::string_view characters) {
  for (const char c : characters) {
    queue_.push_back(platform::Key{static_cast<uint8_t>(c), 0});
  }
}

std::optional<platform::Key> FakeKeyboard::pollKey() {
  ++polls_;
  // Returns before the queue is touched, so a key typed ahead is still there for the next poll.
  if (polls_ == escapeAtPoll_) {
    return kEscapeKey;
  }
  if (queue_.empty()) {
    return std::nullopt;
  }
  const platform::Key key = queue_.front();
  queue_.pop_front();
  return key;
}

std::optional<platform::Key> FakeKeyboard::waitKey() {
  ++waits_;
  std::deque<platform::Key>& from = queue_.empty() ? answers_ : queue_;
  if (from.empty()) {
    return std::nullopt;
  }
  const platform::Key key = from.front();
  from.pop_front();
  return key;
}

}  // namespace rozudida::testing
