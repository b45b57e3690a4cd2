// The terminal's raw mode, set and given back, on a pseudo-terminal.
#include "host/terminal_mode.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <functional>

#include "pty.h"

namespace rozudida::platform {
namespace {

// Termios snapshots taken before, during and after a TerminalMode's life show what it changes and
// what it gives back. The inner blocks matter: leaving one destroys the mode while the Pty is
// still open, so the next snapshot sees the restored terminal. The table of cases adds a second
// program that sets modes in between, and a pipe covers a descriptor without modes.
TEST(TerminalModeTest, RawWhileAliveRestoredAfter) {
  Pty pty;
  const termios before = pty.slaveModes();
  // Echo has to be on at the start, or finding it off in raw mode would prove nothing.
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
    // ISIG stays on, so the quit character itself is disabled to keep that key from raising
    // SIGQUIT.
    EXPECT_EQ(raw.c_cc[VQUIT], _POSIX_VDISABLE);
  }
  const termios after = pty.slaveModes();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

// Another program of the same terminal may set modes while the run has it raw: the run gives
// back only what it changed, and only while the terminal is still in its mode.
TEST(TerminalModeTest, GivesBackOnlyItsOwnChangesWhileTheTerminalIsInItsMode) {
  struct Case {
    const char* name;
    // Null when nobody interferes; `set` then stays zeroed, and that case's `after` ignores it.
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
         // Expected is the old modes plus TOSTOP: restoring the saved copy whole would lose the
         // other program's flag.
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
        // Read back because tcsetattr reports success even if only some of the changes were made.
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

}  // namespace
}  // namespace rozudida::platform
