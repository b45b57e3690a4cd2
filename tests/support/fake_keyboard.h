// A keyboard for tests: a queue of typed keys, taken the way a terminal gives them (every panel
// refresh takes one waiting key, whatever it is), and an Escape that can be planned for the n-th
// refresh of a run.
#pragma once

#include <deque>
#include <optional>
#include <string_view>

#include "platform/keyboard.h"

namespace rozudida::testing {

// A function or cursor key: the two-byte code 0, scan.
inline platform::Key extendedKey(uint8_t scan) { return platform::Key{0, scan}; }
inline constexpr uint8_t kCursorUpScan = 72;
inline constexpr platform::Key kEscapeKey{platform::kEscapeCode, 0};
inline constexpr platform::Key kEnterKey{13, 0};

class FakeKeyboard final : public platform::Keyboard {
 public:
  // Appends one key to the queue.
  void type(platform::Key key) { queue_.push_back(key); }
  // Appends one key per character.
  void type(std::string_view characters);
  // A key that is typed only once the program waits for one (the prompt's answer): a refresh
  // before that sees nothing of it.
  void answer(platform::Key key) { answers_.push_back(key); }
  void answer(char character) { answer(platform::Key{static_cast<uint8_t>(character), 0}); }
  // The n-th pollKey() from now (1-based) reports Escape instead of looking at the queue.
  void escapeAtPoll(int n) { escapeAtPoll_ = polls_ + n; }
  // Once no key is left, the keyboard's input ended because a read of it failed with `error`.
  void failReadsWith(int error) { inputError_ = error; }

  std::optional<platform::Key> pollKey() override;
  // The next typed key, else the next answer; nullopt when there is neither (no key can ever come).
  std::optional<platform::Key> waitKey() override;
  int inputError() const override { return inputError_; }

  int polls() const { return polls_; }
  int waits() const { return waits_; }
  size_t waiting() const { return queue_.size(); }

 private:
  std::deque<platform::Key> queue_;    // typed ahead
  std::deque<platform::Key> answers_;  // typed when waited for
  int polls_ = 0;
  int waits_ = 0;
  int escapeAtPoll_ = 0;  // 0: none planned
  int inputError_ = 0;
};

}  // namespace rozudida::testing
