/*
 * Draws framed boxes and text into the cell array and keeps copies of rectangles, so that what a
 * box covers can be put back. A caller saves a region, draws over it and then restores it;
 * saveRegion() leaves the handle in the parameter block and restoreRegion() looks it up there.
 * Saving and drawing use the same shadow sizes, so a save made with the box's rectangle and shadow
 * setting covers the shadow cells too.
 */
#include "toolkit/screen_tools.h"

#include <algorithm>

namespace rozudida::toolkit {
namespace {

using platform::Cell;
using platform::Screen;

// Code page 437 frame glyphs, by style: corners top-left, top-right, bottom-left, bottom-right,
// then the horizontal and vertical edges.
struct FrameGlyphs {
  uint8_t topLeft, topRight, bottomLeft, bottomRight, horizontal, vertical;
};
constexpr FrameGlyphs kBlankFrame{' ', ' ', ' ', ' ', ' ', ' '};
constexpr FrameGlyphs kSingleFrame{0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3};
constexpr FrameGlyphs kDoubleFrame{0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA};

const FrameGlyphs& glyphsFor(int style) {
  switch (style) {
    case kFrameSingle: return kSingleFrame;
    case kFrameDouble: return kDoubleFrame;
    default: return kBlankFrame;
  }
}

// A shadow is this many columns right of the rectangle and one row below it.
constexpr int kShadowColumns = 2;
constexpr int kShadowRows = 1;
// Dark grey on black: the cells under a shadow keep their characters.
constexpr uint8_t kShadowAttr = 0x08;

}  // namespace

void ScreenTools::screenInit(ScreenParams& params) const {
  params.screenRows = Screen::kRows;
  params.screenColumns = Screen::kColumns;
}

void ScreenTools::drawBox(const ScreenParams& params) {
  const int top = params.top;
  const int left = params.left;
  const int bottom = params.bottom;
  const int right = params.right;
  // A rectangle of one row or one column passes; only an inverted one draws nothing.
  if (bottom < top || right < left) {
    return;
  }
  const FrameGlyphs& g = glyphsFor(params.frameStyle);
  const uint8_t frame = params.frameAttr;
  // setCell ignores positions off the screen, so a box that runs past an edge is cut there.
  for (int column = left + 1; column < right; ++column) {
    screen_.setCell(top, column, Cell{g.horizontal, frame});
    screen_.setCell(bottom, column, Cell{g.horizontal, frame});
  }
  for (int row = top + 1; row < bottom; ++row) {
    screen_.setCell(row, left, Cell{g.vertical, frame});
    screen_.setCell(row, right, Cell{g.vertical, frame});
  }
  // Corners follow the edges. When top equals bottom the bottom corners replace the top ones, and
  // when left equals right the right corners win.
  screen_.setCell(top, left, Cell{g.topLeft, frame});
  screen_.setCell(top, right, Cell{g.topRight, frame});
  screen_.setCell(bottom, left, Cell{g.bottomLeft, frame});
  screen_.setCell(bottom, right, Cell{g.bottomRight, frame});

  if (params.textAttr != 0) {
    for (int row = top + 1; row < bottom; ++row) {
      for (int column = left + 1; column < right; ++column) {
        screen_.setCell(row, column, Cell{' ', params.textAttr});
      }
    }
  }

  if (params.shadow != 0) {
    auto darken = [this](int row, int column) {
      Cell cell = screen_.cell(row, column);
      cell.attribute = kShadowAttr;
      screen_.setCell(row, column, cell);
    };
    // For rows 5 to 8 and columns 10 to 20, this darkens columns 21 and 22 in rows 6 to 9; the
    // loop below adds row 9, columns 12 to 20. The offset start makes the shadow look cast from
    // the upper left.
    for (int row = top + 1; row <= bottom + kShadowRows; ++row) {
      for (int column = right + 1; column <= right + kShadowColumns; ++column) {
        darken(row, column);
      }
    }
    for (int column = left + kShadowColumns; column <= right; ++column) {
      darken(bottom + kShadowRows, column);
    }
  }
}

void ScreenTools::printAt(std::string_view text, const ScreenParams& params) {
  screen_.writeText(params.top, params.left, text, params.textAttr);
}

ScreenTools::SavedRegion* ScreenTools::findSave(SaveHandle handle) {
  // Free slots carry kNoSave as their handle, so without this test the search would return one of
  // them as a valid save.
  if (handle == kNoSave) {
    return nullptr;
  }
  for (SavedRegion& save : saves_) {
    if (save.handle == handle) {
      return &save;
    }
  }
  return nullptr;
}

int ScreenTools::saveRegion(ScreenParams& params) {
  const int extraRows = params.shadow != 0 ? kShadowRows : 0;
  const int extraColumns = params.shadow != 0 ? kShadowColumns : 0;
  const int top = std::max(params.top, 1);
  const int left = std::max(params.left, 1);
  const int bottom = std::min(params.bottom + extraRows, Screen::kRows);
  const int right = std::min(params.right + extraColumns, Screen::kColumns);
  // The caller's rectangle is tested apart from the clipped one because the shadow can hide an
  // inversion: top 5 and bottom 4 become 5 and 5 with the extra row. The clipped tests catch a
  // rectangle wholly off the screen.
  if (params.bottom < params.top || params.right < params.left || bottom < top || right < left) {
    return -1;
  }

  SavedRegion* save = nullptr;
  if (params.saveBuffer != kNoSave) {
    // A reused buffer keeps its handle but takes the new place, size and cells. An unknown handle
    // fails instead of allocating.
    save = findSave(params.saveBuffer);
    if (save == nullptr) {
      return -1;
    }
  } else {
    auto freeSlot =
        std::find_if(saves_.begin(), saves_.end(), [](const SavedRegion& s) { return s.handle == kNoSave; });
    if (freeSlot != saves_.end()) {
      save = &*freeSlot;
    } else if (saves_.size() < kMaxSaves) {
      save = &saves_.emplace_back();
    } else {
      return -1;
    }
    save->handle = nextHandle_++;
    // The unsigned counter wraps to 0, which would mark the slot as free, so that value is
    // skipped.
    if (nextHandle_ == kNoSave) {
      nextHandle_ = 1;
    }
  }

  save->top = top;
  save->left = left;
  save->rows = bottom - top + 1;
  save->columns = right - left + 1;
  save->cells.resize(static_cast<size_t>(save->rows) * static_cast<size_t>(save->columns));
  size_t index = 0;
  for (int row = top; row <= bottom; ++row) {
    for (int column = left; column <= right; ++column) {
      save->cells[index++] = screen_.cell(row, column);
    }
  }
  params.saveBuffer = save->handle;
  return 0;
}

int ScreenTools::restoreRegion(ScreenParams& params) {
  SavedRegion* save = findSave(params.saveBuffer);
  if (save == nullptr) {
    return -1;
  }
  const int top = params.moveOnRestore ? params.top : save->top;
  const int left = params.moveOnRestore ? params.left : save->left;
  size_t index = 0;
  for (int row = 0; row < save->rows; ++row) {
    for (int column = 0; column < save->columns; ++column) {
      // The index advances even for cells that setCell drops at an edge, so a moved region that is
      // cut keeps its remaining cells in line.
      screen_.setCell(top + row, left + column, save->cells[index++]);
    }
  }
  if (!params.keepSave) {
    // The slot stays in saves_ for a later save; only its cell storage is given up.
    save->handle = kNoSave;
    save->cells.clear();
    save->cells.shrink_to_fit();
    params.saveBuffer = kNoSave;
  }
  return 0;
}

}  // namespace rozudida::toolkit
