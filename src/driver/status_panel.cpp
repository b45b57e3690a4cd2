#include "driver/status_panel.h"

#include <algorithm>
#include <array>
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

// A label and a number joined in a fixed buffer, padded with blanks to `width`.
class FieldText {
 public:
  FieldText(std::string_view label, std::string_view value, size_t width = 0) {
    append(label);
    append(value);
    while (size_ < width && size_ < text_.size()) {
      text_[size_++] = ' ';
    }
  }
  std::string_view view() const { return {text_.data(), size_}; }

 private:
  void append(std::string_view part) {
    const size_t n = std::min(part.size(), text_.size() - size_);
    std::copy_n(part.data(), n, text_.data() + size_);
    size_ += n;
  }
  std::array<char, 40> text_{};
  size_t size_ = 0;
};

}  // namespace

bool refreshPanel(RunContext& run) {
  platform::Platform& p = run.platform;
  const int64_t freeStore = p.memory.freeStoreBytes();
  const int64_t unusedStack = p.memory.unusedStackBytes();

  // On a terminal every refresh takes one waiting key; anything but Escape is dropped here.
  if (const std::optional<platform::Key> key = p.keyboard.pollKey();
      key.has_value() && !key->isExtended() && key->code == platform::kEscapeCode) {
    return true;
  }

  const DriverState& s = run.state;
  toolkit::ScreenParams& params = run.params;
  auto put = [&](int row, int column, uint8_t attribute, std::string_view text) {
    params.top = row;
    params.left = column;
    params.textAttr = attribute;
    run.screenTools.printAt(text, params);
  };

  // In the order of the panel's field table: later fields overwrite the blanks of rows 11 to 13.
  put(9, 33, s.alertAttr, s.stepTitle);
  put(11, 4, s.panelAttr, kPanelBlanks);
  put(12, 4, s.panelAttr, kPanelBlanks);
  put(13, 4, s.panelAttr, kPanelBlanks);
  put(13, 4, s.panelAttr, s.shareMode ? "Share" : "NoShare");
  put(14, 4, s.panelAttr, FieldText("$:", numberText(freeStore), kFreeStoreFieldWidth).view());
  put(14, 62, s.panelAttr, FieldText("Stack:", numberText(unusedStack), kStackFieldWidth).view());
  put(13, 15, s.panelAttr, s.currentRecord.keyView());
  put(13, 25, s.panelAttr, s.currentRecord.nameView());
  put(13, 38, s.panelAttr, numberText(s.recordNumber));
  put(13, 52, s.panelAttr, FieldText("Total:", numberText(s.numRecs)).view());
  put(14, 20, s.panelAttr, FieldText("Start:", s.startTime).view());
  if (!s.finishTime.empty()) {
    put(14, 42, s.panelAttr, FieldText("Finish:", s.finishTime).view());
  }

  p.display.update(p.screen);
  return false;
}

}  // namespace rozudida::driver
