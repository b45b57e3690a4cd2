// The 80x25 text screen of the old platform: the truth of what the operator sees.
//
// Each cell holds an 8-bit character of code page 437 and an 8-bit attribute (background in the
// high nibble, foreground in the low one). Direct cell writes go to the array; "print at the
// cursor" is teletype output in the console's own attribute. Renderers only show this array, and
// tests read it. Rows and columns are 1-based, as everywhere in the program.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace rozudida::platform {

struct Cell {
  uint8_t character = ' ';
  uint8_t attribute = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

class Screen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;
  static constexpr uint8_t kConsoleAttribute = 0x07;  // light grey on black; never changed

  Screen();

  // Cell at (row, column); a position off the screen reads as a blank console cell.
  Cell cell(int row, int column) const;

  // Writes one cell; a position off the screen is ignored, so writers clip at the edges.
  void setCell(int row, int column, Cell value) {
    if (row >= 1 && row <= kRows && column >= 1 && column <= kColumns) {
      cells_[index(row, column)] = value;
    }
  }

  // Writes text from (row, column) along the row, cut at column 80. attribute 0 keeps the
  // attributes already in the cells.
  void writeText(int row, int column, std::string_view text, uint8_t attribute);

  // Blanks every cell in the console attribute and puts the cursor at row 1, column 1.
  void clear();

  void setCursor(int row, int column);
  int cursorRow() const { return cursorRow_; }
  int cursorColumn() const { return cursorColumn_; }

  // Teletype output at the cursor in the console attribute: CR to column 1, LF one row down,
  // BS one column left (not past column 1), BEL nothing; other bytes are written and advance the
  // cursor, wrapping after column 80. Moving below row 25 scrolls the screen up one row.
  void print(std::string_view text);

  // print(text) followed by a line end (CR LF).
  void printLine(std::string_view text);

  // Row-major cells, row 1 first.
  std::span<const Cell> cells() const { return cells_; }

  // The characters of one row as bytes, for tests and the plain-text image.
  std::string rowText(int row) const;

  // The attributes of one row, for tests.
  std::string rowAttributes(int row) const;

 private:
  static constexpr int index(int row, int column) { return (row - 1) * kColumns + (column - 1); }
  void lineFeed();

  std::array<Cell, kRows * kColumns> cells_{};
  int cursorRow_ = 1;     // 1 to kRows
  int cursorColumn_ = 1;  // 1 to kColumns
};

}  // namespace rozudida::platform
