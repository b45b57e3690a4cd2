// The toolkit's screen operations: boxes, positioned text, colour attributes, region save/restore.
//
// Every writer goes through platform::Screen::setCell/writeText, so text that would run past the
// edge of the 80x25 cell array is cut there and never written outside it. No operation moves the
// console cursor.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/screen.h"
#include "toolkit/screen_params.h"

namespace rozudida::toolkit {

// The attribute byte for a foreground and background colour. Bit 4 of the foreground (blink in
// the colour numbers of the old toolkit) becomes the background's bright bit; the background keeps
// only its low three bits.
constexpr uint8_t colorAttribute(int foreground, int background) {
  const int backgroundBits = (background & 7) | ((foreground & 16) != 0 ? 8 : 0);
  return static_cast<uint8_t>((foreground & 15) | (backgroundBits * 16));
}

class ScreenTools {
 public:
  explicit ScreenTools(platform::Screen& screen) : screen_(screen) {}

  // Fills the screen facts of the block. Called once, before every other call.
  void screenInit(ScreenParams& params) const;

  // Draws the rectangle's frame in frameAttr with frameStyle (0 blanks, 1 single, 2 double; any
  // other style draws blanks) and fills the inside with blanks in textAttr unless textAttr is 0.
  // A shadow, when asked for, darkens the two columns right of and the row below the rectangle.
  void drawBox(const ScreenParams& params);

  // Writes text from (top, left) along the row in textAttr (0 keeps the cells' attributes);
  // no wrap, cut at column 80.
  void printAt(std::string_view text, const ScreenParams& params);

  // Saves the rectangle (with its shadow cells when shadow is set). With saveBuffer kNoSave a
  // buffer is allocated and its handle stored in saveBuffer; otherwise that buffer is reused when
  // it is valid. Returns 0, or -1 for a rectangle off the screen or when no buffer is free.
  int saveRegion(ScreenParams& params);

  // Puts the saved cells back at their saved place (or at top/left with moveOnRestore) and,
  // unless keepSave, releases the buffer and sets saveBuffer to kNoSave. Returns 0, or -1
  // without a valid save, which changes nothing.
  int restoreRegion(ScreenParams& params);

 private:
  // At most this many saved regions at once: the old toolkit's buffers came from a small heap,
  // and a bound keeps a caller that never restores from growing without end.
  static constexpr size_t kMaxSaves = 16;

  struct SavedRegion {
    SaveHandle handle = kNoSave;  // kNoSave marks a free slot
    int top = 0;                  // saved rectangle, clipped to the screen
    int left = 0;
    int rows = 0;
    int columns = 0;
    std::vector<platform::Cell> cells;  // rows * columns, row-major
  };

  SavedRegion* findSave(SaveHandle handle);

  platform::Screen& screen_;
  std::vector<SavedRegion> saves_;  // slots; reused once released
  SaveHandle nextHandle_ = 1;       // handles are never reused, so a stale one stays invalid
};

}  // namespace rozudida::toolkit
