/*
 * Checks colours, boxes, text and saved regions by reading back the cells of a screen held in
 * memory. A test fills fields of params, passes it to tools and looks at screen. Rows and columns
 * count from 1 but the string from rowText counts from 0, so column 76 is found at substr(75).
 * params also carries state between calls: saveRegion leaves a handle in it, which restoreRegion
 * uses and, unless keepSave is set, resets to kNoSave.
 */
#include "toolkit/screen_tools.h"

#include <gtest/gtest.h>

#include <string>

namespace rozudida::toolkit {
namespace {

using platform::Cell;
using platform::Screen;

// The foreground's low four bits stay in place, the background's low three move to bits 4 to 6,
// and foreground bit 4 becomes bit 7. For 20 on 1, 20 is 0x14: 0x04 from its low bits, 0x10 from
// the background and 0x80 from bit 4 make 0x94.
TEST(ColorAttribute, FollowsTheOldFormula) {
  struct Case {
    int foreground, background;
    uint8_t expected;
  };
  const Case cases[] = {
      {14, 1, 0x1E},                                 // yellow on blue: the panel
      {4, 15, 0x74},                                 // background keeps its low three bits: the alert colour
      {7, 0, 0x07},   {15, 7, 0x7F}, {20, 1, 0x94},  // foreground bit 4 sets the background's bright bit
      {31, 15, 0xFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(colorAttribute(c.foreground, c.background), c.expected) << c.foreground << "," << c.background;
  }
}

class ScreenToolsTest : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so params is ready although it is declared
  // last. screen has to stay ahead of tools, which is built on it.
  ScreenToolsTest() { tools.screenInit(params); }
  Screen screen;
  ScreenTools tools{screen};
  ScreenParams params;
};

TEST_F(ScreenToolsTest, ScreenInitFillsTheScreenFacts) {
  EXPECT_EQ(params.screenRows, 25);
  EXPECT_EQ(params.screenColumns, 80);
}

TEST_F(ScreenToolsTest, DrawBoxStylesAndFillRule) {
  struct Case {
    int style;
    uint8_t topLeft, topRight, bottomLeft, bottomRight, horizontal, vertical;
  };
  const Case cases[] = {
      {kFrameBlank, ' ', ' ', ' ', ' ', ' ', ' '},
      {kFrameSingle, 0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3},
      {kFrameDouble, 0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    // The three styles share one screen, so the box of the previous round has to go first.
    screen.clear();
    // Parked outside the box, to show at the end that drawing leaves the cursor alone.
    screen.setCursor(7, 9);
    screen.writeText(4, 4, "xyz", 0x07);
    // The bounds are inclusive: the frame lies on rows 2 and 6 and columns 2 and 10, which leaves
    // rows 3 to 5 and columns 3 to 9 for the fill.
    params.top = 2, params.left = 2, params.bottom = 6, params.right = 10;
    params.frameStyle = c.style;
    params.frameAttr = 0x1E;
    params.textAttr = 0x31;
    tools.drawBox(params);
    EXPECT_EQ(screen.cell(2, 2), (Cell{c.topLeft, 0x1E}));
    EXPECT_EQ(screen.cell(2, 10), (Cell{c.topRight, 0x1E}));
    EXPECT_EQ(screen.cell(6, 2), (Cell{c.bottomLeft, 0x1E}));
    EXPECT_EQ(screen.cell(6, 10), (Cell{c.bottomRight, 0x1E}));
    EXPECT_EQ(screen.cell(2, 5), (Cell{c.horizontal, 0x1E}));
    EXPECT_EQ(screen.cell(6, 9), (Cell{c.horizontal, 0x1E}));
    EXPECT_EQ(screen.cell(3, 2), (Cell{c.vertical, 0x1E}));
    EXPECT_EQ(screen.cell(5, 10), (Cell{c.vertical, 0x1E}));
    EXPECT_EQ(screen.cell(4, 4), (Cell{' ', 0x31}));  // inside filled with blanks
    EXPECT_EQ(screen.cell(5, 9), (Cell{' ', 0x31}));
    EXPECT_EQ(screen.cell(7, 2), (Cell{' ', 0x07}));  // nothing outside touched, no shadow
    EXPECT_EQ(screen.cell(3, 11), (Cell{' ', 0x07}));
    EXPECT_EQ(screen.cursorRow(), 7);
    EXPECT_EQ(screen.cursorColumn(), 9);
  }
}

TEST_F(ScreenToolsTest, DrawBoxWithoutFillKeepsTheInside) {
  screen.writeText(4, 4, "xyz", 0x4F);
  params.top = 2, params.left = 2, params.bottom = 6, params.right = 10;
  params.frameStyle = kFrameDouble;
  params.frameAttr = 0x1E;
  // A text attribute of 0 turns the fill off, so only the frame is drawn.
  params.textAttr = 0;
  tools.drawBox(params);
  EXPECT_EQ(screen.cell(4, 4), (Cell{'x', 0x4F}));
  EXPECT_EQ(screen.cell(2, 2), (Cell{0xC9, 0x1E}));
}

TEST_F(ScreenToolsTest, DrawBoxRunningPastTheEdgeIsCut) {
  // On 25 rows by 80 columns, only rows 20 to 25 and columns 70 to 80 of this box are visible.
  params.top = 20, params.left = 70, params.bottom = 30, params.right = 90;
  params.frameStyle = kFrameSingle;
  params.frameAttr = 0x1E;
  params.textAttr = 0x1E;
  params.shadow = 1;
  tools.drawBox(params);  // must not write outside the cell array
  EXPECT_EQ(screen.cell(20, 70), (Cell{0xDA, 0x1E}));
  // A blank here and not a corner: the box is cut at the edge, not shrunk to fit, so its bottom
  // and right sides are off the screen.
  EXPECT_EQ(screen.cell(25, 80), (Cell{' ', 0x1E}));
}

TEST_F(ScreenToolsTest, PrintAtWritesWithoutWrapAndKeepsAttributesForZero) {
  // A full row in its own colour shows which cells keep their attribute later.
  screen.writeText(3, 1, std::string(80, '.'), 0x4F);
  screen.setCursor(12, 3);
  // Columns 76 to 80 have room for five of the eight characters.
  params.top = 3, params.left = 76, params.textAttr = 0x1E;
  tools.printAt("ABCDEFGH", params);
  EXPECT_EQ(screen.rowText(3).substr(75), "ABCDE");
  EXPECT_EQ(screen.cell(3, 76), (Cell{'A', 0x1E}));
  EXPECT_EQ(screen.cell(4, 1), (Cell{' ', 0x07}));  // the rest is cut, not wrapped

  params.left = 1, params.textAttr = 0;
  tools.printAt("kept", params);
  EXPECT_EQ(screen.cell(3, 1), (Cell{'k', 0x4F}));
  EXPECT_EQ(screen.cell(3, 4), (Cell{'t', 0x4F}));

  params.top = 25, params.left = 78, params.textAttr = 0x70;
  tools.printAt("xyz!", params);  // the last row: cut at column 80, no scrolling
  EXPECT_EQ(screen.rowText(25).substr(77), "xyz");
  // Row 3 is still in its place, which a scroll would have moved.
  EXPECT_EQ(screen.rowText(3).substr(0, 4), "kept");
  EXPECT_EQ(screen.cursorRow(), 12);
  EXPECT_EQ(screen.cursorColumn(), 3);
}

TEST_F(ScreenToolsTest, SaveAndRestoreRegion) {
  screen.writeText(2, 1, "before", 0x1E);
  params.top = 1, params.left = 1, params.bottom = 20, params.right = 75;
  params.saveBuffer = kNoSave;
  ASSERT_EQ(tools.saveRegion(params), 0);
  // Copied because a successful restore resets the field, and the stale handle is tried below.
  const SaveHandle saved = params.saveBuffer;
  EXPECT_NE(saved, kNoSave);

  screen.writeText(2, 1, "AFTER!", 0x74);
  screen.writeText(21, 1, "outside", 0x74);  // not in the region: stays
  ASSERT_EQ(tools.restoreRegion(params), 0);
  EXPECT_EQ(screen.rowText(2).substr(0, 6), "before");
  EXPECT_EQ(screen.cell(2, 1).attribute, 0x1E);
  EXPECT_EQ(screen.rowText(21).substr(0, 7), "outside");
  EXPECT_EQ(params.saveBuffer, kNoSave);

  // The buffer is released: a second restore, or one with the stale handle, fails harmlessly.
  screen.writeText(2, 1, "AFTER!", 0x74);
  EXPECT_EQ(tools.restoreRegion(params), -1);
  params.saveBuffer = saved;
  EXPECT_EQ(tools.restoreRegion(params), -1);
  params.saveBuffer = 12345;
  EXPECT_EQ(tools.restoreRegion(params), -1);
  // None of the refused restores touched the screen.
  EXPECT_EQ(screen.rowText(2).substr(0, 6), "AFTER!");
}

TEST_F(ScreenToolsTest, RestoreCanKeepTheBufferAndMove) {
  screen.writeText(5, 5, "ab", 0x1E);
  screen.writeText(6, 5, "cd", 0x1E);
  params.top = 5, params.left = 5, params.bottom = 6, params.right = 6;
  ASSERT_EQ(tools.saveRegion(params), 0);
  params.keepSave = true;
  params.moveOnRestore = true;
  params.top = 10, params.left = 80;  // partly off the right edge: cut there
  ASSERT_EQ(tools.restoreRegion(params), 0);
  // The saved block is two by two. With its left side at column 80, "b" and "d" would fall on
  // column 81 and are dropped.
  EXPECT_EQ(screen.rowText(10).substr(79), "a");
  EXPECT_EQ(screen.rowText(11).substr(79), "c");
  EXPECT_NE(params.saveBuffer, kNoSave);
  params.keepSave = false;
  params.moveOnRestore = false;
  // Overwritten first, so that "ab" can only come back from the buffer.
  screen.writeText(5, 5, "zz", 0x07);
  // top and left still say 10 and 80, but with moveOnRestore off the position comes from the
  // buffer.
  ASSERT_EQ(tools.restoreRegion(params), 0);  // kept buffer, back at its saved place
  EXPECT_EQ(screen.rowText(5).substr(4, 2), "ab");
}

TEST_F(ScreenToolsTest, SaveRegionFailures) {
  params.top = 30, params.left = 1, params.bottom = 40, params.right = 10;
  EXPECT_EQ(tools.saveRegion(params), -1);  // off the screen
  EXPECT_EQ(params.saveBuffer, kNoSave);
  params.top = 5, params.bottom = 4;
  EXPECT_EQ(tools.saveRegion(params), -1);  // upside down

  // A caller that never restores runs out of buffers, and is told so.
  params.top = 1, params.left = 1, params.bottom = 2, params.right = 2;
  int failures = 0;
  // Resetting the handle each round abandons the buffer without releasing it, so the supply has to
  // run out within 100 saves.
  for (int i = 0; i < 100; ++i) {
    params.saveBuffer = kNoSave;
    failures += tools.saveRegion(params) == -1 ? 1 : 0;
  }
  EXPECT_GT(failures, 0);
  // The last round fails as well, since nothing was given back, and a failed save leaves the
  // handle at kNoSave.
  EXPECT_EQ(params.saveBuffer, kNoSave);
}

}  // namespace
}  // namespace rozudida::toolkit
