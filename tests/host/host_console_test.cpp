// The host console on a pseudo-terminal and on pipes: what it draws, gives back and writes.
#include "host/host_console.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/screen.h"
#include "platform/screen_image.h"
#include "platform/terminal_renderer.h"
#include "platform/terminal_traits.h"
#include "pty.h"
#include "test_threads.h"

namespace rozudida::platform {
namespace {

using rozudida::testing::Watchdog;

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

}  // namespace
}  // namespace rozudida::platform
