// The terminal keyboard, the host console and the signal handling on a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/host_console.h"
#include "host/terminal_keyboard.h"
#include "host/terminal_mode.h"
#include "host/terminal_signals.h"
#include "platform/screen.h"
#include "platform/screen_image.h"
#include "platform/terminal_renderer.h"
#include "test_threads.h"

namespace rozudida::platform {
namespace {

using rozudida::testing::Event;
using rozudida::testing::waitUntilInPoll;
using rozudida::testing::Watchdog;

constexpr Key kEsc{27, 0};
// No wait below has a deadline of its own: each waits for what it expects, and a test that never
// gets it is ended by its watchdog instead of failing on a slow machine.
constexpr std::chrono::seconds kLimit{30};

// A pseudo-terminal pair: the test types on the master side and reads what the program drew;
// the code under test uses the slave side as its terminal.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(grantpt(master_), 0);
    EXPECT_EQ(unlockpt(master_), 0);
    char name[128] = {};
    EXPECT_EQ(ptsname_r(master_, name, sizeof name), 0);
    slave_ = open(name, O_RDWR | O_NOCTTY);
    EXPECT_GE(slave_, 0);
    name_ = name;
  }
  ~Pty() {
    closeMaster();
    close(slave_);
  }
  int slave() const { return slave_; }
  int master() const { return master_; }
  const std::string& name() const { return name_; }
  void closeMaster() {
    if (master_ >= 0) {
      close(master_);
      master_ = -1;
    }
  }
  void type(std::string_view bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the program wrote, once `marker` shows up at `from` or after (or the writers have gone).
  std::string readUntil(std::string_view marker, size_t from = 0) {
    while (output_.find(marker, from) == std::string::npos) {
      char buffer[4096];
      const ssize_t count = read(master_, buffer, sizeof buffer);
      if (count > 0) {
        output_.append(buffer, static_cast<size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        break;
      }
    }
    return output_;
  }
  // Waits until the slave side holds `bytes` bytes not yet read: what was typed has arrived.
  void waitUntilSlaveHolds(size_t bytes) const {
    for (int held = 0; ioctl(slave_, FIONREAD, &held) == 0 && static_cast<size_t>(held) < bytes;) {
      std::this_thread::yield();
    }
  }
  termios slaveModes() const { return modesOf(slave_); }
  static termios modesOf(int fd) {
    termios modes{};
    EXPECT_EQ(tcgetattr(fd, &modes), 0);
    return modes;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string name_;  // of the slave side
  std::string output_;
};

// Everything a pipe's reading end gives until its writers have gone.
std::string readToTheEnd(int fd) {
  std::string bytes;
  char buffer[4096];
  ssize_t count;
  while ((count = read(fd, buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, static_cast<size_t>(count));
  }
  return bytes;
}

// pollKey() until it gives a key (bytes typed on the master side reach the slave side a moment
// later).
std::optional<Key> pollUntilKey(Keyboard& keyboard) {
  for (;;) {
    if (auto key = keyboard.pollKey()) {
      return key;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(TerminalModeTest, RawWhileAliveRestoredAfter) {
  Pty pty;
  const termios before = pty.slaveModes();
  ASSERT_TRUE(before.c_lflag & ECHO);
  {
    TerminalMode mode(pty.slave());
    ASSERT_TRUE(mode.active());
    const termios raw = pty.slaveModes();
    EXPECT_FALSE(raw.c_lflag & (ECHO | ICANON | IEXTEN));
    EXPECT_TRUE(raw.c_lflag & ISIG) << "Ctrl-C must still raise SIGINT";
    EXPECT_FALSE(raw.c_iflag & (ICRNL | IXON));
    EXPECT_EQ(raw.c_cc[VMIN], 0);
    EXPECT_EQ(raw.c_cc[VSUSP], before.c_cc[VSUSP]) << "Ctrl-Z suspends the run as ever";
    EXPECT_EQ(raw.c_cc[VQUIT], _POSIX_VDISABLE);
  }
  const termios after = pty.slaveModes();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

// What `less` does to a terminal when it starts after the run has set raw mode: its own mode over
// the run's (one byte a read, blocking), which the run must leave to it.
termios lessModeOver(termios modes) {
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  return modes;
}

bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

// Another program of the same terminal may set modes while the run has it raw: the run gives
// back only what it changed, and only while the terminal is still in its mode.
TEST(TerminalModeTest, GivesBackOnlyItsOwnChangesWhileTheTerminalIsInItsMode) {
  struct Case {
    const char* name;
    std::function<termios(const termios& before, const termios& raw)> meanwhile;  // the modes set
    std::function<termios(const termios& before, const termios& set)> after;      // expected
  };
  const auto keep = [](const termios&, const termios& set) { return set; };
  const Case cases[] = {
      {"nothing", nullptr, [](const termios& before, const termios&) { return before; }},
      {"less sets its mode over the run's",
       [](const termios&, const termios& raw) { return lessModeOver(raw); }, keep},
      {"a flag that raw mode leaves alone",
       [](const termios&, const termios& raw) {
         termios modes = raw;
         modes.c_lflag |= TOSTOP;
         return modes;
       },
       [](const termios& before, const termios&) {
         termios modes = before;
         modes.c_lflag |= TOSTOP;
         return modes;
       }},
      {"stty sane: the terminal is cooked again",
       [](const termios& before, const termios&) { return before; }, keep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    const termios before = pty.slaveModes();
    ASSERT_FALSE(before.c_lflag & TOSTOP);
    termios set{};
    {
      TerminalMode mode(pty.slave());
      ASSERT_TRUE(mode.active());
      if (c.meanwhile) {
        set = c.meanwhile(before, pty.slaveModes());
        ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &set), 0);
        set = pty.slaveModes();
      }
    }
    EXPECT_TRUE(sameModes(pty.slaveModes(), c.after(before, set)));
  }
}

TEST(TerminalModeTest, NotATerminalIsLeftAlone) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  TerminalMode mode(fds[0]);
  EXPECT_FALSE(mode.active());
  close(fds[0]);
  close(fds[1]);
}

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
  EXPECT_EQ(keyboard.pollKey(), std::nullopt);
}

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

TEST(HostConsoleTest, OnATerminalTakesItOverAndGivesItBackWithTheFinalScreen) {
  const Watchdog watchdog(kLimit);
  Pty pty;
  const termios before = pty.slaveModes();
  Screen screen;
  screen.writeText(2, 2, "\xC9\xCD\xBB", 0x1E);
  screen.setCursor(20, 1);
  {
    HostConsole console(pty.slave(), pty.slave());
    EXPECT_FALSE(pty.slaveModes().c_lflag & ECHO) << "raw before anything is drawn";
    EXPECT_NE(pty.readUntil("\x1b[?1049h").find("\x1b[?1049h"), std::string::npos);
    console.display().flush(screen);
    EXPECT_NE(pty.readUntil("╔═╗").find("\x1b[2;2H\x1b[0;93;44m╔═╗"), std::string::npos);
    pty.type("q");
    EXPECT_EQ(pollUntilKey(console.keyboard()), (Key{'q', 0}));
    console.finish(screen);
    // The terminal's own output processing may turn each LF into CR LF; look past CRs.
    std::string out = pty.readUntil("╔═╗\x1b[0m\r");
    std::erase(out, '\r');
    EXPECT_NE(out.find("\x1b[?1049l\x1b[0m\n \x1b[0;93;44m╔═╗\x1b[0m\n"), std::string::npos) << out;
    console.display().flush(screen);  // after finish: nothing more
  }
  EXPECT_EQ(pty.slaveModes().c_lflag, before.c_lflag);
}

TEST(HostConsoleTest, OutputElsewhereKeysFromATerminalShowsTheRunOnTheTerminal) {
  // `rozudida OTHER > log`: the operator types on the terminal and must see the prompt there.
  const Watchdog watchdog(kLimit);
  Pty pty;
  const termios before = pty.slaveModes();
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  Screen screen;
  screen.writeText(10, 8, " Continue (Y/N) ", 0x74);
  {
    HostConsole console(pty.slave(), output[1]);
    EXPECT_FALSE(pty.slaveModes().c_lflag & ECHO);
    EXPECT_NE(pty.readUntil("\x1b[?1049h").find("\x1b[?1049h"), std::string::npos);
    console.display().flush(screen);
    EXPECT_NE(pty.readUntil("Continue").find(" Continue (Y/N) "), std::string::npos);
    pty.type("y");
    EXPECT_EQ(console.keyboard().waitKey(), (Key{'y', 0}));
    console.finish(screen);
    // The final screen stays readable on the terminal, off the alternate screen.
    const std::string shown = pty.readUntil("\x1b[?1049l\x1b[0m");
    EXPECT_NE(shown.find(std::string(TerminalRenderer::leaveSequence())), std::string::npos);
  }
  EXPECT_EQ(pty.slaveModes().c_lflag, before.c_lflag);
  close(output[1]);
  const std::string written = readToTheEnd(output[0]);
  close(output[0]);
  EXPECT_EQ(written, plainTextImage(screen)) << "standard output gets the plain image only";
}

TEST(HostConsoleTest, ASmallTerminalIsToldOnceTheRunIsShown) {
  const Watchdog watchdog(kLimit);
  struct Case {
    unsigned short rows;
    unsigned short columns;
    bool cursorAddressing;
    bool small;  // smallTerminal() gives the size
  };
  const Case cases[] = {
      {20, 60, true, true},   {25, 79, true, true}, {24, 80, true, true}, {25, 80, true, false},
      {30, 100, true, false}, {0, 0, true, false},  // a size that cannot be read counts as 80x25
      {20, 60, false, false},                       // plain text is cut nowhere
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows) +
                 (c.cursorAddressing ? "" : " plain"));
    Pty pty;
    const winsize size{c.rows, c.columns, 0, 0};
    ASSERT_EQ(ioctl(pty.master(), TIOCSWINSZ, &size), 0);
    TerminalTraits traits;
    traits.cursorAddressing = c.cursorAddressing;
    HostConsole console(pty.slave(), pty.slave(), traits);
    Screen screen;
    console.display().flush(screen);
    EXPECT_FALSE(console.smallTerminal().has_value()) << "only once the run is shown";
    console.finish(screen);
    const std::optional<HostConsole::TerminalSize> small = console.smallTerminal();
    ASSERT_EQ(small.has_value(), c.small);
    if (small) {
      EXPECT_EQ(small->rows, c.rows);
      EXPECT_EQ(small->columns, c.columns);
    }
  }
}

TEST(HostConsoleTest, OutputToLessLeavesLessItsMode) {
  // `rozudida OTHER | less`: less reads keys from the same terminal, in a mode it sets once the
  // run has set raw mode. Given back over it, the terminal's cooked mode would leave less unable
  // to read a key without Enter, and echoing what is typed.
  const Watchdog watchdog(kLimit);
  Pty pty;
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  Screen screen;
  termios less{};
  {
    HostConsole console(pty.slave(), output[1]);
    less = lessModeOver(pty.slaveModes());
    ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &less), 0);
    less = pty.slaveModes();
    console.finish(screen);
  }
  EXPECT_TRUE(sameModes(pty.slaveModes(), less));
  close(output[1]);
  close(output[0]);
}

TEST(HostConsoleTest, WithoutATerminalTheImageIsTheOnlyOutput) {
  int input[2];
  int output[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(output), 0);
  Screen screen;
  screen.printLine("line one");
  screen.writeText(3, 5, "\xBA", 0x1E);
  {
    HostConsole console(input[0], output[1]);
    ASSERT_EQ(write(input[1], "Y", 1), 1);
    console.display().update(screen);
    console.display().flush(screen);
    EXPECT_EQ(console.keyboard().waitKey(), (Key{'Y', 0}));
    console.finish(screen);
    console.finish(screen);
  }
  close(output[1]);
  const std::string written = readToTheEnd(output[0]);
  EXPECT_EQ(written, plainTextImage(screen));
  EXPECT_EQ(written, "line one\n\n    ║\n");
  close(output[0]);
  close(input[0]);
  close(input[1]);
}

// What a non-interactive shell reads of the terminal's modes, as a user's `stty -g` would.
std::string sttyOf(const Pty& pty) {
  std::string modes;
  FILE* shell = ::popen(("stty -g < " + pty.name() + " 2>&1").c_str(), "r");
  if (shell == nullptr) {
    ADD_FAILURE() << "cannot run stty";
    return modes;
  }
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, shell) != nullptr) {
    modes += buffer;
  }
  EXPECT_EQ(::pclose(shell), 0) << modes;
  return modes;
}

// Recurses until the stack is gone (a stack of 64 GiB would end it first).
int overflowTheStack(int depth) {
  volatile char frame[64 * 1024];
  frame[0] = static_cast<char>(depth);
  if (depth > 1'000'000) {
    return frame[0];
  }
  return overflowTheStack(depth + 1) + frame[0];
}

// In a child process: take the terminal as the program does, let `act` deliver signals, then end
// as main() does: finish, give the console back, and end by the signal that asked the run to end.
void takeTerminalThen(int slave, const std::function<void()>& act) {
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  int quitSignal = 0;
  {
    HostConsole console(slave, slave);
    Screen screen;
    console.display().flush(screen);
    act();
    console.finish(screen);
    quitSignal = console.quitSignal();
  }
  if (quitSignal != 0) {
    endBySignal(quitSignal);
  }
  std::_Exit(3);
}

std::function<void()> raising(std::initializer_list<int> signals) {
  const std::vector<int> list(signals);
  return [list] {
    for (const int signalNumber : list) {
      raise(signalNumber);
    }
  };
}

TEST(HostConsoleDeathTest, EverySignalThatEndsTheProcessGivesTheTerminalBackFirst) {
  // "fast" (fork without exec): the child must use this process's pseudo-terminal.
  GTEST_FLAG_SET(death_test_style, "fast");
  struct Case {
    const char* name;
    std::function<void()> act;
    int killedBy;  // 0: the process goes on and exits normally
  };
  const Case cases[] = {
      // Requests to end: through the quit path, then the end by that signal.
      {"SIGINT", raising({SIGINT}), SIGINT},
      {"SIGTERM", raising({SIGTERM}), SIGTERM},
      {"SIGHUP", raising({SIGHUP}), SIGHUP},
      {"SIGUSR1", raising({SIGUSR1}), SIGUSR1},
      {"SIGUSR2", raising({SIGUSR2}), SIGUSR2},
      {"SIGALRM", raising({SIGALRM}), SIGALRM},
      {"SIGVTALRM", raising({SIGVTALRM}), SIGVTALRM},
      {"SIGPROF", raising({SIGPROF}), SIGPROF},
      {"SIGXCPU", raising({SIGXCPU}), SIGXCPU},
      {"SIGIO", raising({SIGIO}), SIGIO},
      {"SIGPWR", raising({SIGPWR}), SIGPWR},
      {"SIGSTKFLT", raising({SIGSTKFLT}), SIGSTKFLT},
      {"SIGRTMIN", raising({SIGRTMIN}), SIGRTMIN},
      {"SIGRTMAX", raising({SIGRTMAX}), SIGRTMAX},
      // A second request while the first is honoured ends the process at once, by the second.
      {"SIGINT twice", raising({SIGINT, SIGINT}), SIGINT},
      {"SIGTERM then SIGHUP", raising({SIGTERM, SIGHUP}), SIGHUP},
      {"SIGALRM then SIGUSR1", raising({SIGALRM, SIGUSR1}), SIGUSR1},
      // Faults and core requests: the default action, after the terminal.
      {"SIGSEGV", raising({SIGSEGV}), SIGSEGV},
      {"SIGBUS", raising({SIGBUS}), SIGBUS},
      {"SIGILL", raising({SIGILL}), SIGILL},
      {"SIGFPE", raising({SIGFPE}), SIGFPE},
      {"SIGTRAP", raising({SIGTRAP}), SIGTRAP},
      {"SIGSYS", raising({SIGSYS}), SIGSYS},
      {"SIGABRT", raising({SIGABRT}), SIGABRT},
      {"SIGQUIT", raising({SIGQUIT}), SIGQUIT},
      // A page that may not be touched, rather than a null pointer: a real fault, and no undefined
      // behaviour for a sanitizer to stop at before the fault happens.
      {"a write to a page that may not be touched",
       [] {
         void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         *static_cast<volatile int*>(page) = 1;
       },
       SIGSEGV},
      {"a stack overflow", [] { overflowTheStack(0); }, SIGSEGV},
      // Ignored: a write that fails reports it instead.
      {"SIGXFSZ", raising({SIGXFSZ}), 0},
      {"SIGPIPE", raising({SIGPIPE}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    const std::string before = sttyOf(pty);
    const int slave = pty.slave();
    if (c.killedBy != 0) {
      EXPECT_EXIT(takeTerminalThen(slave, c.act), ::testing::KilledBySignal(c.killedBy), "");
    } else {
      EXPECT_EXIT(takeTerminalThen(slave, c.act), ::testing::ExitedWithCode(3), "");
    }
    EXPECT_EQ(sttyOf(pty), before);
    // Armed only now: no thread of its own may run while the child is forked.
    const Watchdog watchdog(kLimit);
    const std::string out = pty.readUntil(TerminalRenderer::leaveSequence());
    EXPECT_NE(out.find(TerminalRenderer::leaveSequence()), std::string::npos);
  }
}

TEST(HostConsoleDeathTest, AFatalSignalLeavesTheModeAnotherProgramSet) {
  GTEST_FLAG_SET(death_test_style, "fast");
  Pty pty;
  const int slave = pty.slave();
  const auto lessThenFault = [slave] {
    const termios less = lessModeOver(Pty::modesOf(slave));
    tcsetattr(slave, TCSANOW, &less);
    raise(SIGSEGV);
  };
  EXPECT_EXIT(takeTerminalThen(slave, lessThenFault), ::testing::KilledBySignal(SIGSEGV), "");
  const termios after = pty.slaveModes();
  EXPECT_EQ(after.c_cc[VMIN], 1) << "less's own mode, not the one before the run";
  EXPECT_FALSE(after.c_lflag & (ECHO | ICANON));
  const Watchdog watchdog(kLimit);
  EXPECT_NE(pty.readUntil(TerminalRenderer::leaveSequence()).find(TerminalRenderer::leaveSequence()),
            std::string::npos);
}

// Waits for the child to stop (SIGTSTP, SIGSTOP) or end; the wait status, or 0 when neither came.
int waitForStopOrEnd(pid_t child) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(child, &status, WUNTRACED | WNOHANG) == child) {
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

// Suspended as a full-screen program is: a stop gives the terminal back (its modes, the normal
// screen) before the process stops, and the continue takes it again and draws the whole screen;
// the prompt's wait goes on, and the stop is no answer to it.
TEST(HostConsoleSuspendTest, AStopGivesTheTerminalBackAndTheContinueDrawsTheScreenAgain) {
  Pty pty;
  const termios before = pty.slaveModes();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const int slave = pty.slave();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A process group of its own, whose stop the kernel keeps: its parent, in another group of the
    // same session, may continue it.
    setpgid(0, 0);
    Screen screen;
    screen.writeText(5, 5, "MARK", 0x1E);
    std::optional<Key> key;
    {
      HostConsole console(slave, slave);
      console.display().flush(screen);
      [[maybe_unused]] const ssize_t written = write(ready[1], "r", 1);
      key = console.keyboard().waitKey();
      console.finish(screen);
    }
    std::_Exit(key == Key{'y', 0} ? 0 : 1);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  // Armed only now: no thread of its own may run while the child is forked.
  const Watchdog watchdog(kLimit);
  size_t at = pty.readUntil("MARK").find("MARK");
  const std::string enter(TerminalRenderer::enterSequence());
  const std::string leave(TerminalRenderer::leaveSequence());
  for (const int stop : {SIGTSTP, SIGSTOP}) {
    SCOPED_TRACE(stop == SIGTSTP ? "SIGTSTP" : "SIGSTOP");
    ASSERT_EQ(kill(child, stop), 0);
    const int stopped = waitForStopOrEnd(child);
    ASSERT_TRUE(WIFSTOPPED(stopped));
    EXPECT_EQ(WSTOPSIG(stopped), stop);
    if (stop == SIGTSTP) {
      EXPECT_TRUE(sameModes(pty.slaveModes(), before)) << "the terminal's own modes while stopped";
      at = pty.readUntil(leave, at).find(leave, at);
      ASSERT_NE(at, std::string::npos) << "the normal screen while stopped";
    } else {
      EXPECT_FALSE(pty.slaveModes().c_lflag & ECHO) << "SIGSTOP cannot be caught: nothing is given back";
    }
    ASSERT_EQ(kill(child, SIGCONT), 0);
    // The alternate screen again, and every cell drawn anew, MARK among them.
    at = pty.readUntil(enter, at).find(enter, at);
    ASSERT_NE(at, std::string::npos);
    at = pty.readUntil("MARK", at).find("MARK", at);
    ASSERT_NE(at, std::string::npos) << "the screen drawn again";
    EXPECT_FALSE(pty.slaveModes().c_lflag & (ECHO | ICANON)) << "raw again";
  }
  pty.type("y");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the answer after the stops is the prompt's";
  EXPECT_TRUE(sameModes(pty.slaveModes(), before));
}

TEST(HostConsoleDeathTest, OutputToAReaderThatHasGoneEndsTheRunNormally) {
  GTEST_FLAG_SET(death_test_style, "fast");
  Pty pty;
  const termios before = pty.slaveModes();
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  close(output[0]);
  const int slave = pty.slave();
  const int writer = output[1];
  EXPECT_EXIT(
      {
        {
          HostConsole console(slave, writer);
          Screen screen;
          screen.printLine("done");
          console.finish(screen);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(pty.slaveModes().c_lflag, before.c_lflag);
  close(writer);
}

}  // namespace
}  // namespace rozudida::platform
