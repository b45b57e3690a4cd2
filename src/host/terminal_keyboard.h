// The keyboard of a run whose standard input is a terminal in raw mode.
#pragma once

#include <csignal>
#include <functional>
#include <optional>

#include "host/monotonic_clock.h"
#include "platform/keyboard.h"
#include "platform/terminal_key_decoder.h"

namespace rozudida::platform {

// Keys from a terminal file descriptor. pollKey() is called once per record, so it costs no system
// call: the descriptor is drained into the decoder's queue at most every kDrainIntervalMillis, and
// each call takes one key off the queue. After a termination signal pollKey() returns Escape and
// waitKey() returns nullopt (see terminal_signals.h).
//
// When a drain ends inside a sequence begun by Escape, pollKey() waits for its rest, for the
// Escape timeout at most, before it takes a key. Bytes carry no time of arrival: an Escape typed
// while nothing polled (the sort runs without refreshes) may be seconds old when it is read, and is
// taken at this very refresh, not at one 30 ms of records later. Only a refresh that reads a held
// Escape pays the wait, and a sequence a key sent in one piece never waits.
class TerminalKeyboard final : public Keyboard {
 public:
  // Often enough that a key waits no longer than a screen frame, rarely enough that draining costs
  // nothing measurable per record.
  static constexpr int64_t kDrainIntervalMillis = 2;

  // beforeWait runs at the start of each waitKey() and again whenever a signal arrives during the
  // wait, whichever thread takes it (the display shows the screen before the wait, and again after
  // a resize).
  explicit TerminalKeyboard(int fd, std::function<void()> beforeWait = {},
                            MillisClock clock = coarseMonotonicMillis);

  // One waiting key, whatever it is, or nullopt; never blocks.
  std::optional<Key> pollKey() override;
  // Blocks until a key; nullopt when the terminal has closed (end of file, EIO) or the run was
  // asked to end by a signal.
  std::optional<Key> waitKey() override;

  // True once the terminal has reported end of input or an error.
  bool closed() const { return closed_; }
  // Once closed: the errno of the read (or wait) that failed, 0 at a plain end of input.
  int inputError() const override { return error_; }

 private:
  // Reads what is waiting on the descriptor without blocking, as far as the queue has room.
  void drain(int64_t nowMillis);
  // Waits, for the rest of the Escape timeout at most, until a sequence begun by Escape is
  // complete or known to be a key of its own.
  void settleHeldSequence();
  // No key can come any more: `error` is the errno of the call that failed, 0 at end of input. A
  // held Escape was a key of its own.
  void close(int error);

  int fd_;
  std::function<void()> beforeWait_;
  MillisClock clock_;
  const volatile std::sig_atomic_t* quit_;  // the termination signal flag
  KeyDecoder decoder_;
  int64_t nextDrain_ = INT64_MIN;  // pollKey() reads the descriptor again from this time on
  bool closed_ = false;
  int error_ = 0;  // inputError()
};

}  // namespace rozudida::platform
