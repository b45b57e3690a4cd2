/*
 * Holds the 80x25 grid and its cursor for two ways of writing: writeText puts text at given
 * coordinates and leaves the cursor alone, while print moves through the grid as a teletype does,
 * with lineFeed scrolling it. print indexes the array at the cursor unchecked, so it relies on
 * clear, setCursor and lineFeed keeping the cursor on the grid.
 */
#include "platform/screen.h"

#include <algorithm>

namespace rozudida::platform {

Screen::Screen() { clear(); }

Cell Screen::cell(int row, int column) const {
  if (row < 1 || row > kRows || column < 1 || column > kColumns) {
    return Cell{' ', kConsoleAttribute};
  }
  return cells_[index(row, column)];
}

void Screen::writeText(int row, int column, std::string_view text, uint8_t attribute) {
  if (row < 1 || row > kRows || column > kColumns) {
    return;
  }
  // Characters left of column 1 are dropped one by one so that the rest keeps its columns.
  size_t skip = 0;
  // With column -2 and "ABCDE", skip is 3 and "DE" lands in columns 1 and 2.
  if (column < 1) {
    skip = static_cast<size_t>(1 - column);
    if (skip >= text.size()) {
      return;
    }
    column = 1;
  }
  const size_t room = static_cast<size_t>(kColumns - column + 1);
  const size_t count = std::min(text.size() - skip, room);
  Cell* out = &cells_[index(row, column)];
  const char* in = text.data() + skip;
  if (attribute == 0) {
    for (size_t i = 0; i < count; ++i) {
      out[i].character = static_cast<uint8_t>(in[i]);
    }
  } else {
    for (size_t i = 0; i < count; ++i) {
      out[i] = Cell{static_cast<uint8_t>(in[i]), attribute};
    }
  }
}

void Screen::clear() {
  cells_.fill(Cell{' ', kConsoleAttribute});
  cursorRow_ = 1;
  cursorColumn_ = 1;
}

void Screen::setCursor(int row, int column) {
  cursorRow_ = std::clamp(row, 1, kRows);
  cursorColumn_ = std::clamp(column, 1, kColumns);
}

// Keeps the column: a bare LF goes straight down. On the last row the cursor stays and the cells
// move up instead.
void Screen::lineFeed() {
  if (cursorRow_ < kRows) {
    ++cursorRow_;
    return;
  }
  // The ranges overlap; copying forward is sound because the destination starts before the source.
  std::copy(cells_.begin() + kColumns, cells_.end(), cells_.begin());
  std::fill(cells_.end() - kColumns, cells_.end(), Cell{' ', kConsoleAttribute});
}

void Screen::print(std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '\r': cursorColumn_ = 1; break;
      case '\n': lineFeed(); break;
      case '\b':
        if (cursorColumn_ > 1) {
          --cursorColumn_;
        }
        break;
      case '\a': break;
      default:
        cells_[index(cursorRow_, cursorColumn_)] = Cell{static_cast<uint8_t>(c), kConsoleAttribute};
        if (cursorColumn_ < kColumns) {
          ++cursorColumn_;
        } else {
          // The wrap comes with the 80th character, not before the 81st, so a full-width line
          // passed to printLine is followed by an empty row.
          cursorColumn_ = 1;
          lineFeed();
        }
        break;
    }
  }
}

void Screen::printLine(std::string_view text) {
  print(text);
  print("\r\n");
}

std::string Screen::rowText(int row) const {
  std::string text(kColumns, ' ');
  for (int column = 1; column <= kColumns; ++column) {
    text[column - 1] = static_cast<char>(cell(row, column).character);
  }
  return text;
}

std::string Screen::rowAttributes(int row) const {
  std::string text(kColumns, '\0');
  for (int column = 1; column <= kColumns; ++column) {
    text[column - 1] = static_cast<char>(cell(row, column).attribute);
  }
  return text;
}

}  // namespace rozudida::platform
