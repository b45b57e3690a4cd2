// The terminal display's frame limit, on a pipe and a clock driven by hand.
#include "host/terminal_display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/screen.h"

namespace rozudida::platform {
namespace {

int64_t handClockNow = 0;
int64_t handClock() { return handClockNow; }

class TerminalDisplayTest : public ::testing::Test {
 protected:
  TerminalDisplayTest() {
    EXPECT_EQ(pipe2(fds_, O_NONBLOCK), 0);
    handClockNow = 1000;
  }
  ~TerminalDisplayTest() override {
    close(fds_[0]);
    close(fds_[1]);
  }

  // The bytes the display wrote since the last call.
  std::string drain() {
    std::string bytes;
    char buffer[4096];
    for (ssize_t got; (got = read(fds_[0], buffer, sizeof buffer)) > 0;) {
      bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
  }

  int fds_[2] = {-1, -1};
  Screen screen;
};

TEST_F(TerminalDisplayTest, UpdatesDrawAtMostOneFrameEveryFrameInterval) {
  TerminalDisplay display(fds_[1], handClock);
  display.begin();
  drain();
  // An update every millisecond for one second, each with a change to show: frames go out at the
  // first update and then whenever kFrameMillis have passed since the last.
  int frames = 0;
  for (int ms = 0; ms < 1000; ++ms) {
    handClockNow = 1000 + ms;
    screen.writeText(1, 1 + ms % 80, std::string(1, static_cast<char>('A' + ms % 26)), 0x1E);
    display.update(screen);
    if (!drain().empty()) {
      EXPECT_EQ(ms % TerminalDisplay::kFrameMillis, 0) << ms;
      ++frames;
    }
  }
  EXPECT_EQ(frames, 999 / TerminalDisplay::kFrameMillis + 1);
}

TEST_F(TerminalDisplayTest, FlushDrawsAtOnceAndFlushLastShowsWhatUpdateHeldBack) {
  TerminalDisplay display(fds_[1], handClock);
  display.begin();
  display.update(screen);
  drain();
  handClockNow += 1;
  screen.writeText(3, 3, "late", 0x1E);
  display.update(screen);
  EXPECT_EQ(drain(), "");  // held back: within the frame interval
  display.flushLast();
  EXPECT_NE(drain().find("late"), std::string::npos);
  handClockNow += 1;
  screen.writeText(4, 3, "now", 0x1E);
  display.flush(screen);  // a flush never waits
  EXPECT_NE(drain().find("now"), std::string::npos);
  handClockNow += 1;
  screen.writeText(5, 3, "next", 0x1E);
  display.update(screen);
  EXPECT_EQ(drain(), "");  // the flush began a new interval
  handClockNow += TerminalDisplay::kFrameMillis;
  display.update(screen);
  EXPECT_NE(drain().find("next"), std::string::npos);
  display.end(nullptr);
}

TEST_F(TerminalDisplayTest, WithoutCursorAddressingOnlyPlainTextAtFlushesAndTheEnd) {
  struct Case {
    const char* name;
    bool utf8;
    const char* prompt;  // what the flush before the prompt's key writes
    const char* last;    // what end() writes
  };
  const Case cases[] = {
      {"UTF-8", true, "\r\n \xE2\x95\x94\xE2\x95\x90\r\n Continue\r\n",
       "\r\n \xE2\x95\x94\xE2\x95\x90\r\n Continue\r\nFinish:\r\n"},
      {"ASCII", false, "\r\n +=\r\n Continue\r\n", "\r\n +=\r\n Continue\r\nFinish:\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen shown;
    TerminalDisplay display(fds_[1], handClock, TerminalTraits{true, false, c.utf8});
    display.begin();
    EXPECT_EQ(drain(), "") << "no alternate screen, no clearing";
    shown.writeText(2, 2, "\xC9\xCD", 0x1E);
    for (int ms = 0; ms < 100; ++ms) {
      handClockNow += 1;
      display.update(shown);
    }
    EXPECT_EQ(drain(), "") << "updates show nothing";
    shown.writeText(3, 2, "Continue", 0x74);
    display.flush(shown);
    EXPECT_EQ(drain(), c.prompt);
    display.flushLast();  // the keyboard, before it waits for the key
    EXPECT_EQ(drain(), "") << "the same screen is not written twice";
    shown.writeText(4, 1, "Finish:", 0x1E);
    display.end(&shown);
    EXPECT_EQ(drain(), c.last);
    display.flush(shown);
    EXPECT_EQ(drain(), "") << "nothing after the end";
  }
}

}  // namespace
}  // namespace rozudida::platform
