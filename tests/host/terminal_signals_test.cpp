// The handlers of the signals that ask the run to end or tell of a resize, with a terminal
// keyboard on a pseudo-terminal.
#include "host/terminal_signals.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <thread>

#include "host/terminal_keyboard.h"
#include "host/terminal_mode.h"
#include "pty.h"
#include "test_threads.h"

namespace rozudida::platform {
namespace {

using rozudida::testing::Event;
using rozudida::testing::waitUntilInPoll;
using rozudida::testing::Watchdog;

TEST(TerminalSignalsTest, FirstTerminationSignalAsksTheRunToEnd) {
  const Watchdog watchdog(kLimit);
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signalNumber);
    Pty pty;
    TerminalMode mode(pty.slave());
    TerminalSignals signals;
    TerminalKeyboard keyboard(pty.slave());
    pty.type("x");
    ASSERT_EQ(pollUntilKey(keyboard), (Key{'x', 0}));
    ASSERT_EQ(*quitSignalFlag(), 0);
    ASSERT_FALSE(quitRequestedFlag().load());
    raise(signalNumber);
    EXPECT_NE(*quitSignalFlag(), 0);
    EXPECT_TRUE(quitRequestedFlag().load()) << "the cancel flag of a sort";
    EXPECT_EQ(keyboard.pollKey(), kEsc);
    EXPECT_EQ(keyboard.pollKey(), kEsc);
    EXPECT_EQ(keyboard.waitKey(), std::nullopt);
  }
  EXPECT_EQ(*quitSignalFlag(), 0) << "the flag goes with the handlers";
  EXPECT_FALSE(quitRequestedFlag().load());
}

// A signal while the prompt waits in poll(2), taken by the waiting thread or by another one (the
// kernel hands a signal sent to the process to any thread that does not block it): a request to
// end ends the wait, a resize shows the screen again and the wait goes on.
TEST(TerminalSignalsTest, ASignalDuringAWaitCountsWhicheverThreadTakesIt) {
  const Watchdog watchdog(kLimit);
  struct Case {
    const char* name;
    int signalNumber;
    bool toTheWaiter;  // else to the thread that sends it
  };
  const Case cases[] = {
      {"SIGTERM to the waiter", SIGTERM, true},
      {"SIGTERM to another thread", SIGTERM, false},
      {"SIGWINCH to the waiter", SIGWINCH, true},
      {"SIGWINCH to another thread", SIGWINCH, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    TerminalMode mode(pty.slave());
    TerminalSignals signals;
    int shows = 0;
    Event shown[2];  // the screen shown before the wait, and again after the signal
    TerminalKeyboard keyboard(pty.slave(), [&] {
      if (shows < 2) {
        shown[shows].raise();
      }
      ++shows;
    });
    const pthread_t waiter = pthread_self();
    const pid_t waiterId = gettid();
    std::thread sender([&] {
      shown[0].wait();
      waitUntilInPoll(waiterId);
      pthread_kill(c.toTheWaiter ? waiter : pthread_self(), c.signalNumber);
      if (c.signalNumber == SIGWINCH) {
        shown[1].wait();
        pty.type("n");
      }
    });
    const std::optional<Key> key = keyboard.waitKey();
    sender.join();
    if (c.signalNumber == SIGWINCH) {
      EXPECT_EQ(key, (Key{'n', 0}));
      EXPECT_EQ(shows, 2);
    } else {
      EXPECT_EQ(key, std::nullopt);
    }
  }
}

TEST(TerminalSignalsTest, ResizeIsNotedOnce) {
  TerminalSignals signals;
  EXPECT_FALSE(takeTerminalResized());
  raise(SIGWINCH);
  EXPECT_TRUE(takeTerminalResized());
  EXPECT_FALSE(takeTerminalResized());
}

}  // namespace
}  // namespace rozudida::platform
