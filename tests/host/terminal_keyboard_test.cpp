// The terminal keyboard on a pseudo-terminal: keys polled and waited for, Escape and its timeout.
#include "host/terminal_keyboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <thread>

#include "host/terminal_mode.h"
#include "platform/terminal_key_decoder.h"
#include "pty.h"
#include "test_threads.h"

namespace rozudida::platform {
namespace {

using rozudida::testing::Event;
using rozudida::testing::Watchdog;

class TerminalKeyboardTest : public ::testing::Test {
 protected:
  const Watchdog watchdog{kLimit};
  Pty pty;
  TerminalMode mode{pty.slave()};
  int waits = 0;
  Event waiting;  // raised by the first wait, once it is about to block
  TerminalKeyboard keyboard{pty.slave(), [this] {
                              ++waits;
                              waiting.raise();
                            }};
};

TEST_F(TerminalKeyboardTest, EveryWaitingKeyIsTakenOneAtATime) {
  pty.type(
      "a\x1b[A\x1bOP"
      "b");
  EXPECT_EQ(pollUntilKey(keyboard), (Key{'a', 0}));
  EXPECT_EQ(pollUntilKey(keyboard), (Key{0, 0x48}));
  EXPECT_EQ(pollUntilKey(keyboard), (Key{0, 0x3B}));
  EXPECT_EQ(pollUntilKey(keyboard), (Key{'b', 0}));
  EXPECT_EQ(keyboard.pollKey(), std::nullopt);
}

TEST_F(TerminalKeyboardTest, LoneEscapeComesOutAfterTheTimeout) {
  pty.type("\x1b");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pollUntilKey(keyboard), kEsc);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(KeyDecoder::kEscapeTimeoutMillis - 10));
}

TEST_F(TerminalKeyboardTest, WaitShowsTheScreenThenBlocksForAKey) {
  // The key is typed only once the wait has begun: a wait that did not block has no key to give.
  std::thread typist([this] {
    waiting.wait();
    pty.type("y");
  });
  EXPECT_EQ(keyboard.waitKey(), (Key{'y', 0}));
  EXPECT_EQ(waits, 1);
  typist.join();
  // A lone Escape at the prompt arrives once the timeout has passed, without another byte.
  pty.type("\x1b");
  EXPECT_EQ(keyboard.waitKey(), kEsc);
  pty.type("\x1b[B");
  EXPECT_EQ(keyboard.waitKey(), (Key{0, 0x50}));
}

// A clock the test sets by hand: it stands still while bytes wait in the terminal, as a refresh
// sees no time pass then. A function pointer carries no capture: the clock is file-local values.
int64_t handClockNow = 0;
// Typed on this terminal when the clock is read the `typeAtRead`-th time (0: never).
int handClockReads = 0;
int typeAtRead = 0;
int typeOn = -1;
std::string_view typedAtRead;
int64_t handClock() {
  if (++handClockReads == typeAtRead) {
    EXPECT_EQ(write(typeOn, typedAtRead.data(), typedAtRead.size()),
              static_cast<ssize_t>(typedAtRead.size()));
  }
  return handClockNow;
}

class HandClockKeyboardTest : public ::testing::Test {
 protected:
  HandClockKeyboardTest() {
    handClockNow = 1000;
    handClockReads = 0;
    typeAtRead = 0;
  }
  // Types `bytes` and waits until the terminal has them, with the clock standing still.
  void typeAndLetArrive(std::string_view bytes) {
    pty.type(bytes);
    pty.waitUntilSlaveHolds(bytes.size());
  }
  const Watchdog watchdog{kLimit};
  Pty pty;
  TerminalMode mode{pty.slave()};
  TerminalKeyboard keyboard{pty.slave(), {}, handClock};
};

TEST_F(HandClockKeyboardTest, AnEscapeTypedWhileNothingPolledCountsAtTheNextRefresh) {
  EXPECT_EQ(keyboard.pollKey(), std::nullopt);
  typeAndLetArrive("\x1b");
  handClockNow += 5000;  // the sort ran without refreshes
  EXPECT_EQ(keyboard.pollKey(), kEsc) << "the first refresh after the sort";
  EXPECT_EQ(keyboard.pollKey(), std::nullopt);

  // A letter typed before it is taken by that refresh, the Escape by the very next one.
  typeAndLetArrive("a\x1b");
  handClockNow += 5000;
  EXPECT_EQ(keyboard.pollKey(), (Key{'a', 0}));
  EXPECT_EQ(keyboard.pollKey(), kEsc);

  // At the prompt too.
  typeAndLetArrive("\x1b");
  EXPECT_EQ(keyboard.waitKey(), kEsc);
}

TEST_F(HandClockKeyboardTest, EscapeAtOnceFollowedByAKeyIsAltWithIt) {
  typeAndLetArrive("\x1bx\x1bY");
  EXPECT_EQ(keyboard.pollKey(), (Key{0, 0x2D}));  // Alt+X
  EXPECT_EQ(keyboard.pollKey(), (Key{0, 0x15}));  // Alt+Y
  EXPECT_EQ(keyboard.pollKey(), std::nullopt);
  typeAndLetArrive("\x1bY");
  EXPECT_EQ(keyboard.waitKey(), (Key{0, 0x15})) << "not the prompt's Y";
}

TEST_F(HandClockKeyboardTest, ASequenceInTwoPiecesWithinTheTimeoutIsOneKey) {
  typeAndLetArrive("\x1b");
  // The rest is typed once the Escape has been read and the keyboard reads the clock to wait for
  // more: the second read of the clock in this pollKey().
  typeOn = pty.master();
  typedAtRead = "[A";
  typeAtRead = handClockReads + 2;
  EXPECT_EQ(keyboard.pollKey(), (Key{0, 0x48}));
  EXPECT_GE(handClockReads, typeAtRead) << "the rest was never typed";
  EXPECT_EQ(keyboard.pollKey(), std::nullopt);
}

TEST_F(TerminalKeyboardTest, ClosedTerminalEndsTheWait) {
  pty.closeMaster();
  EXPECT_EQ(keyboard.waitKey(), std::nullopt);
  EXPECT_TRUE(keyboard.closed());
  EXPECT_EQ(keyboard.inputError(), 0);  // the end of its input
  EXPECT_EQ(keyboard.pollKey(), std::nullopt);
}

// A read of the descriptor that fails (here one of a directory, which reads give EISDIR) ends the
// wait and the polls with the read's reason, for the line the run's end writes.
TEST(TerminalKeyboardFailure, AFailedReadEndsTheKeysWithItsReason) {
  for (const bool waiting : {true, false}) {
    SCOPED_TRACE(waiting ? "waitKey" : "pollKey");
    const int fd = ::open("/", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    TerminalKeyboard keyboard(fd);
    if (waiting) {
      EXPECT_EQ(keyboard.waitKey(), std::nullopt);
    } else {
      EXPECT_EQ(keyboard.pollKey(), std::nullopt);
    }
    EXPECT_TRUE(keyboard.closed());
    EXPECT_EQ(keyboard.inputError(), EISDIR);
    ::close(fd);
  }
}

}  // namespace
}  // namespace rozudida::platform
