#include "platform/terminal_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

namespace rozudida::platform {
namespace {

std::string renderOnce(TerminalRenderer& renderer, const Screen& screen) {
  std::string out;
  renderer.render(screen, out);
  return out;
}

TEST(AttributeSequenceTest, SixteenForegroundsEightBackgroundsBlinkIgnored) {
  struct Case {
    uint8_t attribute;
    const char* sequence;
  };
  const Case cases[] = {
      {0x07, "\x1b[0m"},                                 // the console's own colours: the terminal's defaults
      {0x1E, "\x1b[0;93;44m"},                           // yellow on blue
      {0x74, "\x1b[0;31;47m"},                           // red on light grey
      {0x01, "\x1b[0;34;40m"},                           // blue on black
      {0x06, "\x1b[0;33;40m"},                           // brown
      {0x08, "\x1b[0;90;40m"},                           // dark grey
      {0x0F, "\x1b[0;97;40m"},                           // white
      {0x43, "\x1b[0;36;41m"},                           // cyan on red
      {0x70, "\x1b[0;30;47m"}, {0x9E, "\x1b[0;93;44m"},  // blink bit: same colours as without it
      {0xF7, "\x1b[0;37;47m"},  // blink with light grey background is not the console attribute
  };
  for (const Case& c : cases) {
    EXPECT_EQ(attributeSequence(c.attribute), c.sequence) << std::hex << int{c.attribute};
  }
}

TEST(AttributeSequenceTest, WithoutColourBoldAndReverseVideoSetCellsApart) {
  struct Case {
    uint8_t attribute;
    const char* sequence;
  };
  const Case cases[] = {
      {0x07, "\x1b[0m"},    // the console's own
      {0x1E, "\x1b[0;1m"},  // the panel, yellow on blue: bold
      {0x74, "\x1b[0;7m"},  // the prompt and step title, red on light grey: reverse video
      {0x70, "\x1b[0;7m"},  // black on light grey
      {0x0F, "\x1b[0;1m"},  // white on black
      {0x01, "\x1b[0m"},    // blue on black: a dark colour on a darker one
      {0x7F, "\x1b[0;1m"},  // white on light grey: bright, and lighter than its background
      {0xF4, "\x1b[0;7m"},  // the blink bit changes nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(attributeSequence(c.attribute, false), c.sequence) << std::hex << int{c.attribute};
  }
}

// The start of the old screen: a framed panel, the banner, the prompt on the frame's edge, a line
// of the console. Each convention renders it from a fresh renderer.
TEST(TerminalRendererTraitsTest, ColourAndCharacterSetFollowTheTerminal) {
  Screen screen;
  screen.writeText(1, 1, "OTHER.DAT", 0x07);
  screen.writeText(2, 2, "\xC9\xCD\xBB", 0x1E);
  screen.writeText(3, 2, "\xBA\xDA\xBA", 0x1E);
  screen.writeText(4, 2, "\xC8\x74\xBC", 0x1E);
  screen.writeText(4, 3, "Y", 0x74);
  screen.setCursor(20, 1);
  struct Case {
    const char* name;
    TerminalTraits traits;
    const char* render;  // the first render, after the clear
    const char* image;   // the final image
  };
  constexpr const char* kClear = "\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
  const Case cases[] = {
      {"colour, UTF-8",
       {true, true, true},
       "\x1b[1;1HOTHER.DAT\x1b[2;2H\x1b[0;93;44m╔═╗\x1b[3;2H║┌║\x1b[4;2H╚\x1b[0;31;47mY\x1b[0;93;44m╝"
       "\x1b[20;1H\x1b[?25h",
       "\x1b[0mOTHER.DAT\r\n \x1b[0;93;44m╔═╗\x1b[0m\r\n \x1b[0;93;44m║┌║\x1b[0m\r\n"
       " \x1b[0;93;44m╚\x1b[0;31;47mY\x1b[0;93;44m╝\x1b[0m\r\n"},
      {"NO_COLOR",
       {false, true, true},
       "\x1b[1;1HOTHER.DAT\x1b[2;2H\x1b[0;1m╔═╗\x1b[3;2H║┌║\x1b[4;2H╚\x1b[0;7mY\x1b[0;1m╝"
       "\x1b[20;1H\x1b[?25h",
       "\x1b[0mOTHER.DAT\r\n \x1b[0;1m╔═╗\x1b[0m\r\n \x1b[0;1m║┌║\x1b[0m\r\n"
       " \x1b[0;1m╚\x1b[0;7mY\x1b[0;1m╝\x1b[0m\r\n"},
      {"a character set other than UTF-8",
       {true, true, false},
       "\x1b[1;1HOTHER.DAT\x1b[2;2H\x1b[0;93;44m+=+\x1b[3;2H|+|\x1b[4;2H+\x1b[0;31;47mY\x1b[0;93;44m+"
       "\x1b[20;1H\x1b[?25h",
       "\x1b[0mOTHER.DAT\r\n \x1b[0;93;44m+=+\x1b[0m\r\n \x1b[0;93;44m|+|\x1b[0m\r\n"
       " \x1b[0;93;44m+\x1b[0;31;47mY\x1b[0;93;44m+\x1b[0m\r\n"},
      {"both",
       {false, true, false},
       "\x1b[1;1HOTHER.DAT\x1b[2;2H\x1b[0;1m+=+\x1b[3;2H|+|\x1b[4;2H+\x1b[0;7mY\x1b[0;1m+\x1b[20;1H\x1b[?25h",
       "\x1b[0mOTHER.DAT\r\n \x1b[0;1m+=+\x1b[0m\r\n \x1b[0;1m|+|\x1b[0m\r\n"
       " \x1b[0;1m+\x1b[0;7mY\x1b[0;1m+\x1b[0m\r\n"},
  };
  // A colour sequence: an SGR parameter 30-49 or 90-107.
  const std::regex colourSequence("\x1b\\[[0-9;]*(;|\\[)(3[0-9]|4[0-9]|9[0-7]|10[0-7])[;m]");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalRenderer renderer(c.traits);
    const std::string render = renderOnce(renderer, screen);
    EXPECT_EQ(render, std::string(kClear) + c.render);
    const std::string image = renderer.finalImage(screen);
    EXPECT_EQ(image, c.image);
    for (const std::string& bytes : {render, image}) {
      EXPECT_EQ(std::regex_search(bytes, colourSequence), c.traits.colour);
      EXPECT_EQ(
          std::all_of(bytes.begin(), bytes.end(), [](char b) { return static_cast<uint8_t>(b) < 0x80; }),
          !c.traits.utf8);
    }
  }
}

TEST(TerminalTraitsTest, FromTheEnvironment) {
  struct Case {
    const char* noColor;
    const char* term;
    const char* codeset;
    TerminalTraits traits;
  };
  const Case cases[] = {
      {nullptr, "xterm-256color", "UTF-8", {true, true, true}},
      {"", "xterm", "UTF-8", {true, true, true}},  // NO_COLOR set but empty: colour stays
      {"1", "xterm", "UTF-8", {false, true, true}},
      {"yes", "tmux-256color", "utf8", {false, true, true}},
      {nullptr, "dumb", "UTF-8", {true, false, true}},
      {nullptr, "", "UTF-8", {true, false, true}},
      {nullptr, nullptr, "UTF-8", {true, false, true}},
      {nullptr, "xterm", "ANSI_X3.4-1968", {true, true, false}},  // LC_ALL=C
      {nullptr, "xterm", "ISO-8859-1", {true, true, false}},
      {nullptr, "xterm", "", {true, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.noColor ? c.noColor : "(unset)") + " " + (c.term ? c.term : "(unset)") + " " +
                 c.codeset);
    const TerminalTraits traits = terminalTraitsFrom(c.noColor, c.term, c.codeset);
    EXPECT_EQ(traits.colour, c.traits.colour);
    EXPECT_EQ(traits.cursorAddressing, c.traits.cursorAddressing);
    EXPECT_EQ(traits.utf8, c.traits.utf8);
  }
}

class TerminalRendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    screen.writeText(2, 2, "\xC9\xCD\xCD\xBB", 0x1E);
    screen.writeText(4, 14, "VORK", 0x1E);
    first = renderOnce(renderer, screen);
  }
  Screen screen;
  TerminalRenderer renderer;
  std::string first;
};

TEST_F(TerminalRendererTest, FirstRenderClearsAndDrawsOnlyNonBlankCells) {
  EXPECT_EQ(first,
            "\x1b[?25l\x1b[0m\x1b[H\x1b[2J"
            "\x1b[2;2H\x1b[0;93;44m╔══╗"
            "\x1b[4;14HVORK"
            "\x1b[1;1H\x1b[?25h");
}

TEST_F(TerminalRendererTest, LaterRendersSendOnlyWhatChanged) {
  struct Case {
    const char* name;
    void (*change)(Screen&);
    const char* expected;
  };
  const Case cases[] = {
      {"nothing", [](Screen&) {}, ""},
      {"same bytes rewritten", [](Screen& s) { s.writeText(4, 14, "VORK", 0x1E); }, ""},
      {"cursor only", [](Screen& s) { s.setCursor(20, 1); }, "\x1b[20;1H"},
      {"two adjacent cells, pen kept", [](Screen& s) { s.writeText(4, 15, "AB", 0x1E); },
       "\x1b[?25l\x1b[4;15HAB\x1b[1;1H\x1b[?25h"},
      {"attribute only", [](Screen& s) { s.writeText(4, 14, "V", 0x74); },
       "\x1b[?25l\x1b[4;14H\x1b[0;31;47mV\x1b[1;1H\x1b[?25h"},
      {"zero byte over a letter is a blank; over a blank is no change",
       [](Screen& s) {
         s.setCell(4, 17, Cell{0, 0x1E});
         s.setCell(10, 10, Cell{0, 0x07});
       },
       "\x1b[?25l\x1b[4;17H \x1b[1;1H\x1b[?25h"},
      {"two separate cells",
       [](Screen& s) {
         s.setCell(9, 33, Cell{0x01, 0x07});
         s.setCell(25, 80, Cell{0xDB, 0x07});
       },
       "\x1b[?25l\x1b[9;33H\x1b[0m☺\x1b[25;80H█\x1b[1;1H\x1b[?25h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalRenderer fresh;
    Screen s;
    s.writeText(2, 2, "\xC9\xCD\xCD\xBB", 0x1E);
    s.writeText(4, 14, "VORK", 0x1E);
    renderOnce(fresh, s);
    c.change(s);
    // The pen after the first render is yellow on blue (its last cells).
    EXPECT_EQ(renderOnce(fresh, s), c.expected);
    EXPECT_EQ(renderOnce(fresh, s), "") << "a second render of the same screen sends nothing";
  }
}

TEST_F(TerminalRendererTest, SmallTerminalShowsWhatFitsAndHidesAnOffScreenCursor) {
  renderer.setTerminalSize(3, 10);
  screen.setCursor(20, 1);
  screen.writeText(3, 1, "0123456789ABCDEF", 0x07);
  const std::string out = renderOnce(renderer, screen);
  EXPECT_EQ(out,
            "\x1b[?25l\x1b[0m\x1b[H\x1b[2J"
            "\x1b[2;2H\x1b[0;93;44m╔══╗"
            "\x1b[3;1H\x1b[0m0123456789");
  // No position beyond row 3 or column 10 is ever addressed.
  const std::regex position("\x1b\\[(\\d+);(\\d+)H");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), position); it != std::sregex_iterator(); ++it) {
    EXPECT_LE(std::stoi((*it)[1]), 3);
    EXPECT_LE(std::stoi((*it)[2]), 10);
  }
  // Back to a full size: everything is redrawn, the cursor shown again.
  renderer.setTerminalSize(30, 100);
  const std::string again = renderOnce(renderer, screen);
  EXPECT_TRUE(again.starts_with("\x1b[?25l\x1b[0m\x1b[H\x1b[2J"));
  EXPECT_NE(again.find("\x1b[4;14H\x1b[0;93;44mVORK"), std::string::npos);
  EXPECT_NE(again.find("0123456789ABCDEF"), std::string::npos);
  EXPECT_TRUE(again.ends_with("\x1b[20;1H\x1b[?25h"));
}

TEST_F(TerminalRendererTest, UnreadableSizeMeansTheOldScreen) {
  renderer.setTerminalSize(0, 0);
  EXPECT_EQ(renderer.terminalRows(), 25);
  EXPECT_EQ(renderer.terminalColumns(), 80);
}

TEST_F(TerminalRendererTest, FinalImageKeepsColouredBlanksAndDropsPlainTail) {
  Screen s;
  s.writeText(1, 1, "ok", 0x07);
  s.writeText(2, 3, "  ", 0x1E);  // blanks in colour are part of the picture
  s.setCell(20, 1, Cell{' ', 0x07});
  renderer.setTerminalSize(25, 80);
  EXPECT_EQ(renderer.finalImage(s),
            "\x1b[0m"
            "ok\r\n"
            "  \x1b[0;93;44m  \x1b[0m\r\n");
  renderer.setTerminalSize(25, 1);
  EXPECT_EQ(renderer.finalImage(s), "\x1b[0mo\r\n");
}

TEST(TerminalRendererSequencesTest, EnterAndLeaveUndoEachOther) {
  const std::string enter(TerminalRenderer::enterSequence());
  const std::string leave(TerminalRenderer::leaveSequence());
  EXPECT_NE(enter.find("\x1b[?1049h"), std::string::npos);
  EXPECT_NE(enter.find("\x1b[?7l"), std::string::npos);
  EXPECT_NE(leave.find("\x1b[?1049l"), std::string::npos);
  EXPECT_NE(leave.find("\x1b[?7h"), std::string::npos);
  EXPECT_NE(leave.find("\x1b[?25h"), std::string::npos);
  EXPECT_NE(leave.find("\x1b[0m"), std::string::npos);
}

}  // namespace
}  // namespace rozudida::platform
