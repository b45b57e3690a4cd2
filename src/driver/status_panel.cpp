#include "driver/status_panel.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <string>
#include <string_view>

#include "driver/number_text.h"

namespace rozudida::driver {
namespace {

// The panel's inside: columns 4 to 73 of the frame.
constexpr std::string_view kPanelBlanks =
    "                                                                      ";
static_assert(kPanelBlanks.size() == 70);

// Row 14 is not blanked by a refresh, so a memory figure that became shorter would leave its old
// last digits beside the new ones. Each figure is padded with blanks to the room it has before the
// next field: "$:" from column 4 up to "Start:" at 20, "Stack:" from 62 to the panel's column 73.
constexpr size_t kFreeStoreFieldWidth = 20 - 4;
constexpr size_t kStackFieldWidth = 73 - 62 + 1;
// The record number's cells up to column 48: the widest 32-bit numberText. A whole refresh leaves
// them blank beyond the number (row 13 is blanked first), so a shorter number is padded to match.
constexpr size_t kRecordNumberWidth = 11;
// Columns 15 to 48: key, name and record number.
constexpr size_t kRecordSpan = 38 + kRecordNumberWidth - 15;

// A label and a value joined in a fixed buffer, padded with blanks to `width`.
class FieldText {
 public:
  FieldText(std::string_view label, std::string_view value, size_t width = 0) {
    append(label);
    append(value);
    if (size_ < width) {
      const size_t end = std::min(width, text_.size());
      std::memset(text_.data() + size_, ' ', end - size_);
      size_ = end;
    }
  }
  std::string_view view() const { return {text_.data(), size_}; }

 private:
  void append(std::string_view part) {
    const size_t n = std::min(part.size(), text_.size() - size_);
    std::copy_n(part.data(), n, text_.data() + size_);
    size_ += n;
  }
  std::array<char, 40> text_;  // only the first size_ bytes are ever read
  size_t size_ = 0;
};

struct Figures {
  int64_t freeStore;
  int64_t unusedStack;
};

// Writes the panel's fields from one state: the run's own, or (for the debug check) another.
class PanelWriter {
 public:
  explicit PanelWriter(RunContext& run) : PanelWriter(run, run.state) {}
  PanelWriter(RunContext& run, const DriverState& state) : run_(run), s_(state) {}

  // Every field: the title, rows 11 to 13 blanked, then rows 13 and 14 left to right, so that
  // later fields overwrite the blanks.
  void writeAll(const Figures& figures) {
    put(9, 33, s_.panel.alertAttr, s_.panel.stepTitle);
    put(11, 4, s_.panel.panelAttr, kPanelBlanks);
    put(12, 4, s_.panel.panelAttr, kPanelBlanks);
    put(13, 4, s_.panel.panelAttr, kPanelBlanks);
    put(13, 4, s_.panel.panelAttr, s_.panel.shareMode ? "Share" : "NoShare");
    writeFigures(figures, /*withTimes=*/false);
    put(13, 15, s_.panel.panelAttr, s_.currentRecord.keyView());
    put(13, 25, s_.panel.panelAttr, s_.currentRecord.nameView());
    put(13, 38, s_.panel.panelAttr, numberText(s_.recordNumber));
    put(13, 52, s_.panel.panelAttr, FieldText("Total:", numberText(s_.panel.numRecs)).view());
    writeTimes();
  }

  // Row 14's figures; with the times after them, as a whole refresh would write that row.
  void writeFigures(const Figures& figures, bool withTimes) {
    put(14, 4, s_.panel.panelAttr,
        FieldText("$:", numberText(figures.freeStore), kFreeStoreFieldWidth).view());
    put(14, 62, s_.panel.panelAttr,
        FieldText("Stack:", numberText(figures.unusedStack), kStackFieldWidth).view());
    if (withTimes) {
      writeTimes();
    }
  }

  // Key, name and record number (columns 15 to 48) as one write. The two blanks after the key and
  // the one after the name are what a whole refresh leaves there (row 13 is blanked first); the
  // number is padded to its widest, whose cells a whole refresh also leaves blank beyond it.
  void writeRecordFields(const std::array<char, dbfiles::kKeyTextSize>& key,
                         const std::array<char, dbfiles::kNameTextSize>& name, int32_t recordNumber) {
    std::array<char, kRecordSpan> text;
    std::memset(text.data(), ' ', text.size());
    std::memcpy(text.data() + (15 - 15), key.data(), dbfiles::kKeyTextSize);
    std::memcpy(text.data() + (25 - 15), name.data(), dbfiles::kNameTextSize);
    const NumberText number = numberText(recordNumber);
    std::memcpy(text.data() + (38 - 15), number.view().data(), number.view().size());
    put(13, 15, s_.panel.panelAttr, std::string_view(text.data(), text.size()));
  }

 private:
  void writeTimes() {
    put(14, 20, s_.panel.panelAttr, FieldText("Start:", s_.panel.startTime).view());
    if (!s_.panel.finishTime.empty()) {
      put(14, 42, s_.panel.panelAttr, FieldText("Finish:", s_.panel.finishTime).view());
    }
  }

  void put(int row, int column, uint8_t attribute, std::string_view text) {
    toolkit::ScreenParams& params = run_.params;
    params.top = row;
    params.left = column;
    params.textAttr = attribute;
    run_.screenTools.printAt(text, params);
  }

  RunContext& run_;
  const DriverState& s_;
};

template <size_t N>
bool sameBytes(const std::array<char, N>& a, const std::array<char, N>& b) {
  return std::memcmp(a.data(), b.data(), N) == 0;  // a constant size: compiled inline
}

// True when only per-record inputs changed since the last whole drawing (see the invariant in
// status_panel_memo.h).
bool onlyRecordFieldsChanged(const PanelMemo& memo, const DriverState& s) {
  return memo.valid && memo.drawnInputs == s.panel;
}

Figures measure(platform::MemoryFigures& memory) {
  return Figures{memory.freeStoreBytes(), memory.unusedStackBytes()};
}

// A whole drawing.
void drawAll(RunContext& run) {
  const DriverState& s = run.state;
  PanelMemo& memo = run.panelMemo;
  const Figures figures = measure(run.platform.memory);
  PanelWriter(run).writeAll(figures);
  memo.valid = true;
  memo.drawnInputs = s.panel;
  memo.drawnKey = memo.lastKey = s.currentRecord.keyText;
  memo.drawnName = memo.lastName = s.currentRecord.nameText;
  memo.drawnRecordNumber = memo.lastRecordNumber = s.recordNumber;
  memo.drawnFreeStore = figures.freeStore;
  memo.drawnUnusedStack = figures.unusedStack;
  memo.pending = false;
  memo.refreshesSinceDrawing = 0;
  run.platform.display.update(run.platform.screen);
}

// Writes the per-record values of the last refresh, and figures measured now, where they differ
// from the cells. What a whole drawing of those values would leave in the cells.
void drawRecordFields(RunContext& run) {
  PanelMemo& memo = run.panelMemo;
  const Figures figures = measure(run.platform.memory);
  PanelWriter writer(run);
  bool wrote = false;
  if (memo.drawnRecordNumber != memo.lastRecordNumber || !sameBytes(memo.drawnKey, memo.lastKey) ||
      !sameBytes(memo.drawnName, memo.lastName)) {
    writer.writeRecordFields(memo.lastKey, memo.lastName, memo.lastRecordNumber);
    memo.drawnKey = memo.lastKey;
    memo.drawnName = memo.lastName;
    memo.drawnRecordNumber = memo.lastRecordNumber;
    wrote = true;
  }
  if (memo.drawnFreeStore != figures.freeStore || memo.drawnUnusedStack != figures.unusedStack) {
    writer.writeFigures(figures, /*withTimes=*/true);
    memo.drawnFreeStore = figures.freeStore;
    memo.drawnUnusedStack = figures.unusedStack;
    wrote = true;
  }
  memo.pending = false;
  memo.refreshesSinceDrawing = 0;
  if (wrote) {
    run.platform.display.update(run.platform.screen);
  }
}

#ifndef NDEBUG
// The panel's rows: the step title's row 9 to the figures' row 14.
constexpr int kFirstPanelRow = 9;
constexpr int kLastPanelRow = 14;

// Debug builds check the memo's invariant whenever a refresh has brought the cells up to date:
// they are what a whole drawing of the same values would leave. A writer that changed the panel's
// rows between refreshes of one step without clearing `valid` fails here at the next such refresh
// (one in kDrawInterval during the index pass: checking every refresh made a debug run of 100,000
// records three times as slow).
void checkCellsAreAWholeDrawing(RunContext& run) {
  const PanelMemo& memo = run.panelMemo;
  if (!onlyRecordFieldsChanged(memo, run.state)) {
    return;  // nothing drawn yet, or the next refresh draws everything anew
  }
  const platform::Screen& screen = run.platform.screen;
  constexpr size_t kPanelCells = (kLastPanelRow - kFirstPanelRow + 1) * platform::Screen::kColumns;
  const auto rows = [&] {
    std::array<platform::Cell, kPanelCells> copy;
    const auto first = screen.cells().begin() + (kFirstPanelRow - 1) * platform::Screen::kColumns;
    std::copy(first, first + kPanelCells, copy.begin());
    return copy;
  };
  const std::array<platform::Cell, kPanelCells> before = rows();
  const toolkit::ScreenParams params = run.params;
  DriverState shown = run.state;  // with the per-record values the cells hold
  shown.currentRecord.keyText = memo.drawnKey;
  shown.currentRecord.nameText = memo.drawnName;
  shown.recordNumber = memo.drawnRecordNumber;
  PanelWriter(run, shown).writeAll(Figures{memo.drawnFreeStore, memo.drawnUnusedStack});
  run.params = params;
  assert(rows() == before && "the panel's rows changed between refreshes of one step");
}
#endif

}  // namespace

void flushPanel(RunContext& run) {
  if (run.panelMemo.pending) {
    drawRecordFields(run);
#ifndef NDEBUG
    checkCellsAreAWholeDrawing(run);
#endif
  }
}

namespace {

// The refresh's look at the keyboard: true when it read Escape. On a terminal every refresh takes
// one waiting key; anything but Escape is dropped here.
bool escapeRead(RunContext& run) {
  if (const std::optional<platform::Key> key = run.platform.keyboard.pollKey();
      key.has_value() && !key->isExtended() && key->code == platform::kEscapeCode) {
    // The cells show what the refreshes before this one showed; this one draws nothing.
    flushPanel(run);
    return true;
  }
  return false;
}

// A refresh whose inputs but the per-record ones are those of the last whole drawing.
void noteRecordFields(RunContext& run) {
  const DriverState& s = run.state;
  PanelMemo& memo = run.panelMemo;
  memo.lastKey = s.currentRecord.keyText;
  memo.lastName = s.currentRecord.nameText;
  memo.lastRecordNumber = s.recordNumber;
  memo.pending = true;
  if (++memo.refreshesSinceDrawing >= PanelMemo::kDrawInterval) {
    drawRecordFields(run);
#ifndef NDEBUG
    checkCellsAreAWholeDrawing(run);
#endif
  }
}

}  // namespace

bool refreshPanel(RunContext& run) {
  // The memory figures are measured whenever the panel is drawn: the host samples them every few
  // milliseconds anyway, so a figure measured for a drawing is as fresh as one of every refresh.
  if (escapeRead(run)) {
    return true;
  }
  if (onlyRecordFieldsChanged(run.panelMemo, run.state)) {
    noteRecordFields(run);
  } else {
    drawAll(run);
#ifndef NDEBUG
    checkCellsAreAWholeDrawing(run);
#endif
  }
  return false;
}

bool refreshRecordPanel(RunContext& run) {
  assert(onlyRecordFieldsChanged(run.panelMemo, run.state) &&
         "only the record number and the current record changed since the last refresh");
  if (escapeRead(run)) {
    return true;
  }
  noteRecordFields(run);
  return false;
}

}  // namespace rozudida::driver
