// The parameter block of the toolkit's screen operations.
//
// The driver keeps one block for all its screen calls and sets the fields a call reads just before
// that call; screenInit() fills the screen facts. Rows and columns are 1-based.
#pragma once

#include <cstdint>

namespace rozudida::toolkit {

// Handle of a region saved by saveRegion(); kNoSave means "no saved region".
using SaveHandle = uint32_t;
inline constexpr SaveHandle kNoSave = 0;

// Frame styles of drawBox().
inline constexpr int kFrameBlank = 0;
inline constexpr int kFrameSingle = 1;
inline constexpr int kFrameDouble = 2;

struct ScreenParams {
  int top = 1;                      // rectangle, inclusive; also printAt()'s row
  int left = 1;                     // rectangle, inclusive; also printAt()'s column
  int bottom = 1;                   // rectangle, inclusive
  int right = 1;                    // rectangle, inclusive
  int frameStyle = kFrameBlank;     // drawBox(): 0 blanks, 1 single line, 2 double line
  uint8_t frameAttr = 0;            // drawBox(): attribute of the frame cells
  int shadow = 0;                   // 0 none; else a shadow right of and below the rectangle
  uint8_t textAttr = 0;             // printAt() text and drawBox() fill; 0 keeps cell attributes
  SaveHandle saveBuffer = kNoSave;  // saveRegion() stores its buffer here; kNoSave when none
  bool keepSave = false;            // restoreRegion(): keep the buffer after restoring
  bool moveOnRestore = false;       // restoreRegion(): restore at top/left instead of the saved place
  int screenRows = 0;               // set by screenInit()
  int screenColumns = 0;            // set by screenInit()
};

}  // namespace rozudida::toolkit
