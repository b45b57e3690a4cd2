// The console's ordinary character output as the sort engine sees it: teletype output into the
// cell screen, shown on the display as it happens so that the progress line is seen.
#pragma once

#include <string_view>

#include "platform/display.h"
#include "platform/screen.h"
#include "sortmerge/sort_merge.h"

namespace rozudida::driver {

class ScreenConsole final : public sortmerge::ProgressConsole {
 public:
  ScreenConsole(platform::Screen& screen, platform::Display& display) : screen_(screen), display_(display) {}

  int cursorRow() const override { return screen_.cursorRow(); }
  int cursorColumn() const override { return screen_.cursorColumn(); }
  void setCursor(int row, int column) override { screen_.setCursor(row, column); }
  // Rate-limited by the display, so the engine's updates cost no terminal output each.
  void print(std::string_view text) override {
    screen_.print(text);
    display_.update(screen_);
  }

 private:
  platform::Screen& screen_;
  platform::Display& display_;
};

}  // namespace rozudida::driver
