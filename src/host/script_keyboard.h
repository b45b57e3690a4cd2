// The keyboard of a run whose standard input is not a terminal: a script of answers.
#pragma once

#include <array>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>

#include "host/monotonic_clock.h"
#include "platform/keyboard.h"

namespace rozudida::platform {

// Bytes of a pipe or file taken as answers, not as keys typed ahead: waitKey() (the confirmation
// prompt) takes the next byte; pollKey() (a panel refresh) takes a waiting byte only when it is
// Escape and leaves any other byte for the next waitKey(). So "printf Y" and "yes" confirm and run
// to the end, "printf n" refuses, "printf '\033'" aborts at the first refresh. pollKey() never
// blocks and costs no system call while a byte is buffered or kCheckIntervalMillis has not passed.
class ScriptKeyboard final : public Keyboard {
 public:
  static constexpr int64_t kCheckIntervalMillis = 2;

  // beforeWait runs at the start of each waitKey() and again whenever a signal arrives during the
  // wait, whichever thread takes it (the display shows the screen before the wait, and again after
  // a resize).
  explicit ScriptKeyboard(int fd, std::function<void()> beforeWait = {},
                          MillisClock clock = coarseMonotonicMillis);

  std::optional<Key> pollKey() override;
  // The next byte as a key; nullopt at end of input (no answer will ever come) or after a
  // termination signal.
  std::optional<Key> waitKey() override;

  bool ended() const { return ended_; }
  int inputError() const override { return error_; }

 private:
  // Reads into the empty buffer; blocks only when `block`. Sets ended_ at end of input or error,
  // and error_ for an error.
  void fill(bool block);

  int fd_;
  std::function<void()> beforeWait_;
  MillisClock clock_;
  const volatile std::sig_atomic_t* quit_;
  std::array<uint8_t, 256> buffer_{};  // bytes read and not yet taken: [head_, size_)
  size_t head_ = 0;
  size_t size_ = 0;
  int64_t nextCheck_ = INT64_MIN;  // pollKey() looks at the descriptor again from this time on
  bool ended_ = false;
  int error_ = 0;  // errno of the read (or wait) that failed and so ended the input; 0: none
};

}  // namespace rozudida::platform
