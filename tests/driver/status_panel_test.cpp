#include "driver/status_panel.h"

#include <gtest/gtest.h>

#include <cstring>

#include "driver/number_text.h"
#include "driver_fixture.h"

namespace rozudida::driver {
namespace {

class StatusPanelTest : public DriverTest {
 protected:
  StatusPanelTest() : p(platformFor({}, files)), context(p, options) {
    DriverState& s = context.state;
    s.panel.panelAttr = kPanel;
    s.panel.alertAttr = kAlert;
    s.panel.stepTitle = kIndexingTitle;
    s.panel.startTime = "08:15:30";
  }

  void setRecord(std::string_view key, std::string_view name) {
    std::memcpy(context.state.currentRecord.keyText.data(), key.data(), 8);
    std::memcpy(context.state.currentRecord.nameText.data(), name.data(), 12);
  }

  platform::Platform p;
  RunContext context;
};

TEST_F(StatusPanelTest, WritesEveryFieldInPlace) {
  DriverState& s = context.state;
  s.panel.shareMode = false;
  s.recordNumber = 12346;
  s.panel.numRecs = 100000;
  s.panel.finishTime = "09:42:07";
  setRecord(std::string_view("1A2B\0\0 C", 8), "ARCHIVE1.ZIP");
  memory.freeStore = 123;
  memory.unusedStack = 45;
  screen.writeText(11, 1, std::string(80, 'x'), 0x07);

  ASSERT_FALSE(refreshPanel(context));
  expectCells(9, 33, "   Indexing   ", kAlert);
  expectCells(11, 1, "xxx", 0x07);
  expectCells(11, 4, std::string(70, ' '), kPanel);
  expectCells(11, 74, "xxxxxxx", 0x07);
  expectCells(12, 4, std::string(70, ' '), kPanel);
  // Row 13: share, key, name, record number and total; the key's zero bytes stay zero bytes.
  expectCells(13, 4, "NoShare    ", kPanel);
  expectCells(13, 15, std::string_view("1A2B\0\0 C  ", 10), kPanel);
  expectCells(13, 25, "ARCHIVE1.ZIP ", kPanel);
  expectCells(13, 38, " 12346        ", kPanel);
  expectCells(13, 52, "Total: 100000", kPanel);
  expectCells(13, 65, std::string(9, ' '), kPanel);
  expectCells(14, 4, "$: 123          Start:08:15:30", kPanel);
  expectCells(14, 42, "Finish:09:42:07", kPanel);
  expectCells(14, 62, "Stack: 45", kPanel);
  EXPECT_EQ(display.updates, 1);
  EXPECT_EQ(display.flushes, 0);
}

TEST_F(StatusPanelTest, ShrinkingFiguresLeaveNoStaleDigits) {
  memory.freeStore = 9876543;
  memory.unusedStack = 7654321;
  ASSERT_FALSE(refreshPanel(context));
  memory.freeStore = 5;
  memory.unusedStack = -2;
  ASSERT_FALSE(refreshPanel(context));
  flushPanel(context);
  expectCells(14, 4, "$: 5            Start:", kPanel);
  expectCells(14, 62, "Stack:-2    ", kPanel);
  expectCells(14, 42, std::string(15, ' '), kConsole);  // no finish time yet: untouched
}

TEST_F(StatusPanelTest, OneKeyPerRefreshAndOnlyEscapeAborts) {
  keyboard.type("a");
  keyboard.type(testing::extendedKey(testing::kCursorUpScan));
  keyboard.type(testing::kEscapeKey);
  keyboard.type("b");
  EXPECT_FALSE(refreshPanel(context));  // the letter is swallowed
  EXPECT_FALSE(refreshPanel(context));  // the cursor key is taken whole
  EXPECT_EQ(keyboard.waiting(), 2u);

  context.state.panel.stepTitle = kSortMergeTitle;
  const int updates = display.updates;
  EXPECT_TRUE(refreshPanel(context));  // Escape, one refresh later: nothing drawn
  expectCells(9, 33, "   Indexing   ", kAlert);
  EXPECT_EQ(display.updates, updates);
  EXPECT_EQ(keyboard.waiting(), 1u);
}

TEST_F(StatusPanelTest, ARefreshOfChangesOnlyLeavesWhatAWholeRefreshLeaves) {
  // A second run context on its own screen redraws everything every time.
  platform::Screen wholeScreen;
  platform::Platform wholePlatform{wholeScreen, display, keyboard, files, clock, memory, {}};
  RunContext whole(wholePlatform, options);
  whole.state = context.state;

  struct Step {
    int32_t recordNumber;
    const char* key;
    const char* name;
    int64_t freeStore;
    const char* finishTime;
  };
  const Step steps[] = {
      {0, "\0\0\0\0\0\0\0\0", "\0\0\0\0\0\0\0\0\0\0\0\0", 5000, ""},
      {1, "AAAAAAAA", "FIRST.ZIP   ", 5000, ""},
      {2, "AAAAAAAA", "SECOND.ZIP  ", 5000, ""},       // same key
      {99999, "BBBBBBBB", "SECOND.ZIP  ", 4000, ""},   // same name, figure changes
      {100000, "CCCCCCCC", "THIRD.ZIP   ", 4000, ""},  // the number grows a digit
      {7, "CCCCCCCC", "THIRD.ZIP   ", 4000, ""},       // and shrinks again
      {-2147483647 - 1, "DDDDDDDD", "WIDEST.ZIP  ", 123456789, ""},
      {8, "EEEEEEEE", "LAST.ZIP    ", 12, "09:42:07"},  // the final refresh
      {8, "EEEEEEEE", "LAST.ZIP    ", 12, "09:42:07"},  // nothing changed at all
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.recordNumber);
    for (RunContext* c : {&context, &whole}) {
      c->state.recordNumber = step.recordNumber;
      std::memcpy(c->state.currentRecord.keyText.data(), step.key, 8);
      std::memcpy(c->state.currentRecord.nameText.data(), step.name, 12);
      c->state.panel.finishTime = step.finishTime;
    }
    memory.freeStore = step.freeStore;
    whole.panelMemo.valid = false;
    ASSERT_FALSE(refreshPanel(context));
    flushPanel(context);
    ASSERT_FALSE(refreshPanel(whole));
    for (int row = 1; row <= platform::Screen::kRows; ++row) {
      EXPECT_EQ(screen.rowText(row), wholeScreen.rowText(row)) << row;
      EXPECT_EQ(screen.rowAttributes(row), wholeScreen.rowAttributes(row)) << row;
    }
  }
}

TEST_F(StatusPanelTest, PerRecordRefreshesReachTheCellsWithinTheDrawInterval) {
  ASSERT_FALSE(refreshPanel(context));  // a whole drawing
  for (int32_t n = 1; n <= 3 * PanelMemo::kDrawInterval; ++n) {
    context.state.recordNumber = n;
    ASSERT_FALSE(refreshPanel(context));
    if (n % PanelMemo::kDrawInterval == 0) {
      expectCells(13, 38, std::string(numberText(n)) + " ", kPanel);
    }
  }
  // An Escape shows what the refresh before it would have drawn, and nothing of its own.
  context.state.recordNumber = 3 * PanelMemo::kDrawInterval + 1;
  ASSERT_FALSE(refreshPanel(context));
  context.state.recordNumber += 1;
  keyboard.type(testing::kEscapeKey);
  ASSERT_TRUE(refreshPanel(context));
  expectCells(13, 38, std::string(numberText(3 * PanelMemo::kDrawInterval + 1)) + " ", kPanel);
}

// A change of any input but the record fields is drawn by the refresh that finds it, whole.
TEST_F(StatusPanelTest, AChangeOfAnyOtherInputIsDrawnAtOnce) {
  struct Change {
    const char* what;
    void (*apply)(PanelInputs& inputs);
  };
  const Change changes[] = {
      {"step title", [](PanelInputs& p) { p.stepTitle = kSortMergeTitle; }},
      {"share mode", [](PanelInputs& p) { p.shareMode = !p.shareMode; }},
      {"start time", [](PanelInputs& p) { p.startTime = "08:15:31"; }},
      {"finish time", [](PanelInputs& p) { p.finishTime = "09:00:00"; }},
      {"total", [](PanelInputs& p) { p.numRecs += 1; }},
      {"panel colours", [](PanelInputs& p) { p.panelAttr ^= 0x01; }},
      {"alert colours", [](PanelInputs& p) { p.alertAttr ^= 0x01; }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    ASSERT_FALSE(refreshPanel(context));
    const int updates = display.updates;
    change.apply(context.state.panel);
    ASSERT_FALSE(refreshPanel(context));
    EXPECT_EQ(display.updates, updates + 1);  // not kDrawInterval refreshes later
  }
}

// The title is compared by its text: the same title from other storage keeps the memo, another
// title redraws.
TEST_F(StatusPanelTest, TheStepTitleIsComparedByItsText) {
  ASSERT_FALSE(refreshPanel(context));
  ASSERT_EQ(display.updates, 1);
  const std::string sameText(kIndexingTitle);
  context.state.panel.stepTitle = sameText;
  ASSERT_FALSE(refreshPanel(context));
  EXPECT_EQ(display.updates, 1);  // nothing changed, nothing drawn
  const std::string otherText = "    Other     ";
  context.state.panel.stepTitle = otherText;
  ASSERT_FALSE(refreshPanel(context));
  EXPECT_EQ(display.updates, 2);
  expectCells(9, 33, otherText, kAlert);
}

// Debug builds catch a writer that changes the panel's rows between two refreshes of one step
// without clearing the memo, at the next drawing.
TEST_F(StatusPanelTest, DebugBuildsCatchAPanelWrittenBehindTheMemo) {
  ASSERT_FALSE(refreshPanel(context));
  screen.writeText(12, 10, "stray", kPanel);
  context.state.recordNumber = 1;
  ASSERT_FALSE(refreshPanel(context));  // recorded, not yet drawn
  EXPECT_DEBUG_DEATH(flushPanel(context), "changed between refreshes");
  context.panelMemo.valid = false;  // the rule: whoever writes the rows clears the memo
  ASSERT_FALSE(refreshPanel(context));
  expectCells(12, 4, std::string(70, ' '), kPanel);
}

}  // namespace
}  // namespace rozudida::driver
