#include "driver/status_panel.h"

#include <algorithm>
#include <array>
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

class PanelWriter {
 public:
  PanelWriter(RunContext& run) : run_(run), s_(run.state) {}

  // Every field, in the order of the panel's field table; later fields overwrite the blanks of
  // rows 11 to 13.
  void writeAll(const Figures& figures) {
    put(9, 33, s_.alertAttr, s_.stepTitle);
    put(11, 4, s_.panelAttr, kPanelBlanks);
    put(12, 4, s_.panelAttr, kPanelBlanks);
    put(13, 4, s_.panelAttr, kPanelBlanks);
    put(13, 4, s_.panelAttr, s_.shareMode ? "Share" : "NoShare");
    writeFigures(figures, /*withTimes=*/false);
    writeRecordFields(/*padNumber=*/false);
    put(13, 52, s_.panelAttr, FieldText("Total:", numberText(s_.numRecs)).view());
    writeTimes();
  }

  // Row 14's figures; with the times after them, as a whole refresh would write that row.
  void writeFigures(const Figures& figures, bool withTimes) {
    put(14, 4, s_.panelAttr, FieldText("$:", numberText(figures.freeStore), kFreeStoreFieldWidth).view());
    put(14, 62, s_.panelAttr, FieldText("Stack:", numberText(figures.unusedStack), kStackFieldWidth).view());
    if (withTimes) {
      writeTimes();
    }
  }

  // Key, name and record number (columns 15 to 48) as one write. The two blanks after the key and
  // the one after the name are what a whole refresh leaves there (row 13 is blanked first); the
  // number is padded to its widest, whose cells a whole refresh also leaves blank beyond it.
  void writeRecordFieldsAtOnce() {
    std::array<char, kRecordSpan> text;
    std::memset(text.data(), ' ', text.size());
    std::memcpy(text.data() + (15 - 15), s_.currentRecord.keyText.data(), dbfiles::kKeyTextSize);
    std::memcpy(text.data() + (25 - 15), s_.currentRecord.nameText.data(), dbfiles::kNameTextSize);
    const NumberText number = numberText(s_.recordNumber);
    std::memcpy(text.data() + (38 - 15), number.view().data(), number.view().size());
    put(13, 15, s_.panelAttr, std::string_view(text.data(), text.size()));
  }

 private:
  void writeRecordFields(bool padNumber) {
    put(13, 15, s_.panelAttr, s_.currentRecord.keyView());
    put(13, 25, s_.panelAttr, s_.currentRecord.nameView());
    put(13, 38, s_.panelAttr, FieldText("", numberText(s_.recordNumber), padNumber ? kRecordNumberWidth : 0).view());
  }

  void writeTimes() {
    put(14, 20, s_.panelAttr, FieldText("Start:", s_.startTime).view());
    if (!s_.finishTime.empty()) {
      put(14, 42, s_.panelAttr, FieldText("Finish:", s_.finishTime).view());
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

// Equal texts; the times' usual 8 bytes compare without a library call.
bool sameTime(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) {
    return false;
  }
  if (a.size() == 8) {
    return std::memcmp(a.data(), b.data(), 8) == 0;  // a constant size: compiled inline
  }
  return a == b;
}

template <size_t N>
bool sameBytes(const std::array<char, N>& a, const std::array<char, N>& b) {
  return std::memcmp(a.data(), b.data(), N) == 0;  // a constant size: compiled inline
}

// True when only per-record inputs changed since the last refresh, so that writing just those
// fields leaves the cells a whole refresh would leave (see the invariant in status_panel_memo.h).
// The title is compared by identity: the titles are constants, and a title that is merely equal
// gets a whole redraw, which is always right.
bool canWriteChangesOnly(const PanelMemo& memo, const DriverState& s) {
  return memo.valid && memo.stepTitle.data() == s.stepTitle.data() &&
         memo.stepTitle.size() == s.stepTitle.size() && memo.shareMode == s.shareMode &&
         memo.panelAttr == s.panelAttr && memo.alertAttr == s.alertAttr && memo.numRecs == s.numRecs &&
         sameTime(memo.startTime, s.startTime) && sameTime(memo.finishTime, s.finishTime);
}

// After a whole redraw (the per-record path keeps its own fields up to date).
void remember(PanelMemo& memo, const DriverState& s, const Figures& figures) {
  memo.startTime = s.startTime;
  memo.finishTime = s.finishTime;
  memo.valid = true;
  memo.stepTitle = s.stepTitle;
  memo.shareMode = s.shareMode;
  memo.panelAttr = s.panelAttr;
  memo.alertAttr = s.alertAttr;
  memo.numRecs = s.numRecs;
  memo.keyText = s.currentRecord.keyText;
  memo.nameText = s.currentRecord.nameText;
  memo.recordNumber = s.recordNumber;
  memo.freeStore = figures.freeStore;
  memo.unusedStack = figures.unusedStack;
}

}  // namespace

bool refreshPanel(RunContext& run) {
  platform::Platform& p = run.platform;
  const Figures figures{p.memory.freeStoreBytes(), p.memory.unusedStackBytes()};

  // On a terminal every refresh takes one waiting key; anything but Escape is dropped here.
  if (const std::optional<platform::Key> key = p.keyboard.pollKey();
      key.has_value() && !key->isExtended() && key->code == platform::kEscapeCode) {
    return true;
  }

  const DriverState& s = run.state;
  PanelMemo& memo = run.panelMemo;
  PanelWriter writer(run);
  if (!canWriteChangesOnly(memo, s)) {
    writer.writeAll(figures);
    remember(memo, s, figures);
  } else {
    if (memo.recordNumber != s.recordNumber || !sameBytes(memo.keyText, s.currentRecord.keyText) ||
        !sameBytes(memo.nameText, s.currentRecord.nameText)) {
      writer.writeRecordFieldsAtOnce();
      memo.keyText = s.currentRecord.keyText;
      memo.nameText = s.currentRecord.nameText;
      memo.recordNumber = s.recordNumber;
    }
    if (memo.freeStore != figures.freeStore || memo.unusedStack != figures.unusedStack) {
      writer.writeFigures(figures, /*withTimes=*/true);
      memo.freeStore = figures.freeStore;
      memo.unusedStack = figures.unusedStack;
    }
  }

  p.display.update(p.screen);
  return false;
}

}  // namespace rozudida::driver
