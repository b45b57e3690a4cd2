/*
 * Turns the cell grid into trimmed text in two passes: first find the last row in use, then append
 * each row's glyphs up to its last non-blank cell.
 */
#include "platform/screen_image.h"

#include "platform/cp437.h"
#include "platform/screen.h"

namespace rozudida::platform {
namespace {

bool showsBlank(uint8_t character) { return character == ' ' || character == 0; }

// Columns of `row` up to its last non-blank cell; 0 for an empty row.
int usedColumns(const Screen& screen, int row) {
  int used = Screen::kColumns;
  while (used > 0 && showsBlank(screen.cell(row, used).character)) {
    --used;
  }
  return used;
}

}  // namespace

std::string plainTextImage(const Screen& screen, bool utf8) {
  std::string_view (*const glyph)(uint8_t) = utf8 ? cp437Glyph : cp437AsciiGlyph;
  int lastRow = Screen::kRows;
  // Only the bottom is trimmed: text on rows 1 and 3 alone gives three lines, the second empty.
  while (lastRow > 0 && usedColumns(screen, lastRow) == 0) {
    --lastRow;
  }
  std::string image;
  // One byte per cell plus the newline; UTF-8 glyphs may need more, and the string then grows.
  image.reserve(static_cast<size_t>(lastRow) * (Screen::kColumns + 1));
  for (int row = 1; row <= lastRow; ++row) {
    const int used = usedColumns(screen, row);
    for (int column = 1; column <= used; ++column) {
      image += glyph(screen.cell(row, column).character);
    }
    image += '\n';
  }
  return image;
}

}  // namespace rozudida::platform
