#include "platform/terminal_renderer.h"

#include <algorithm>

#include "platform/cp437.h"

namespace rozudida::platform {
namespace {

constexpr uint8_t kConsoleAttribute = Screen::kConsoleAttribute;

// PC colour number (blue is bit 0, red bit 2) to ANSI colour number (red is bit 0, blue bit 2).
constexpr std::array<int, 8> kAnsiColour = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";

// A cell that adds nothing to the final image: a blank in the console's colours.
bool isPlainBlank(const Cell& cell) {
  return (cell.character == ' ' || cell.character == 0) && cell.attribute == kConsoleAttribute;
}

void appendNumber(int value, std::string& out) { out += std::to_string(value); }

// How light each of the 16 PC colours looks (luma of its usual RGB value, 0 to 255).
constexpr std::array<int, 16> kLightness = {0,  19,  100, 119, 51,  70,  101, 170,
                                            85, 104, 184, 204, 136, 155, 235, 255};

}  // namespace

std::string attributeSequence(uint8_t attribute, bool colour) {
  if (attribute == kConsoleAttribute) {
    return "\x1b[0m";
  }
  if (!colour) {
    const int foreground = attribute & 0x0F;
    const int background = (attribute >> 4) & 0x07;
    std::string text = "\x1b[0";
    if (foreground & 0x08) {
      text += ";1";
    }
    if (kLightness[static_cast<size_t>(background)] > kLightness[static_cast<size_t>(foreground)]) {
      text += ";7";
    }
    return text + 'm';
  }
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x07;
  std::string text = "\x1b[0;";
  // Bright foregrounds as 90-97 rather than bold, which some terminals draw in another font.
  appendNumber((foreground & 0x08 ? 90 : 30) + kAnsiColour[foreground & 0x07], text);
  text += ';';
  appendNumber(40 + kAnsiColour[background], text);
  text += 'm';
  return text;
}

TerminalRenderer::TerminalRenderer(TerminalTraits traits)
    : colour_(traits.colour), glyph_(traits.utf8 ? cp437Glyph : cp437AsciiGlyph) {}

std::string_view TerminalRenderer::enterSequence() { return "\x1b[?1049h\x1b[?7l\x1b[0m\x1b[H\x1b[2J"; }

std::string_view TerminalRenderer::leaveSequence() { return "\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l"; }

void TerminalRenderer::setTerminalSize(int rows, int columns) {
  if (rows < 1 || columns < 1) {
    rows = Screen::kRows;
    columns = Screen::kColumns;
  }
  terminalRows_ = rows;
  terminalColumns_ = columns;
  valid_ = false;
}

void TerminalRenderer::moveTo(int row, int column, std::string& out) {
  if (row == atRow_ && column == atColumn_) {
    return;
  }
  out += "\x1b[";
  appendNumber(row, out);
  out += ';';
  appendNumber(column, out);
  out += 'H';
  atRow_ = row;
  atColumn_ = column;
}

void TerminalRenderer::setPen(uint8_t attribute, std::string& out) {
  if (pen_ == attribute) {
    return;
  }
  out += attributeSequence(attribute, colour_);
  pen_ = attribute;
}

void TerminalRenderer::render(const Screen& screen, std::string& out) {
  const size_t start = out.size();
  bool cursorHidden = false;
  if (!valid_) {
    // After a clear the terminal shows blank console cells everywhere; diffing against that
    // draws exactly the cells that are not blank console cells.
    out += kHideCursor;
    out += "\x1b[0m\x1b[H\x1b[2J";
    cursorHidden = true;
    shown_.fill(Cell{' ', kConsoleAttribute});
    pen_ = kConsoleAttribute;
    atRow_ = 0;
    atColumn_ = 0;
    cursorRow_ = 0;
    cursorColumn_ = 0;
    valid_ = true;
  }
  const int rows = std::min(terminalRows_, Screen::kRows);
  const int columns = std::min(terminalColumns_, Screen::kColumns);
  const auto cells = screen.cells();
  for (int row = 1; row <= rows; ++row) {
    const size_t rowStart = static_cast<size_t>(row - 1) * Screen::kColumns;
    for (int column = 1; column <= columns; ++column) {
      const size_t i = rowStart + static_cast<size_t>(column - 1);
      Cell cell = cells[i];
      // A zero byte shows as a blank; compare what is shown, not the byte.
      if (cell.character == 0) {
        cell.character = ' ';
      }
      if (cell == shown_[i]) {
        continue;
      }
      if (!cursorHidden) {
        out += kHideCursor;
        cursorHidden = true;
      }
      moveTo(row, column, out);
      setPen(cell.attribute, out);
      out += glyph_(cell.character);
      shown_[i] = cell;
      // Past the last column the terminal's cursor position is not to be trusted.
      atColumn_ = column + 1 <= terminalColumns_ ? column + 1 : 0;
      if (atColumn_ == 0) {
        atRow_ = 0;
      }
    }
  }

  const bool cursorVisible = screen.cursorRow() <= terminalRows_ && screen.cursorColumn() <= terminalColumns_;
  const int wantRow = cursorVisible ? screen.cursorRow() : 0;
  const int wantColumn = cursorVisible ? screen.cursorColumn() : 0;
  if (out.size() == start && wantRow == cursorRow_ && wantColumn == cursorColumn_) {
    return;
  }
  if (wantRow != 0) {
    moveTo(wantRow, wantColumn, out);
    if (cursorHidden || cursorRow_ == 0) {
      out += kShowCursor;
    }
  } else if (!cursorHidden) {
    out += kHideCursor;
  }
  cursorRow_ = wantRow;
  cursorColumn_ = wantColumn;
}

std::string TerminalRenderer::finalImage(const Screen& screen) const {
  const auto cells = screen.cells();
  auto usedColumns = [&](int row) {
    int used = std::min(Screen::kColumns, terminalColumns_);
    while (used > 0 && isPlainBlank(cells[static_cast<size_t>(row - 1) * Screen::kColumns + used - 1])) {
      --used;
    }
    return used;
  };
  int lastRow = Screen::kRows;
  while (lastRow > 0 && usedColumns(lastRow) == 0) {
    --lastRow;
  }
  std::string image = "\x1b[0m";
  int pen = kConsoleAttribute;
  for (int row = 1; row <= lastRow; ++row) {
    const int used = usedColumns(row);
    for (int column = 1; column <= used; ++column) {
      const Cell& cell = cells[static_cast<size_t>(row - 1) * Screen::kColumns + column - 1];
      if (cell.attribute != pen) {
        image += attributeSequence(cell.attribute, colour_);
        pen = cell.attribute;
      }
      image += glyph_(cell.character);
    }
    if (pen != kConsoleAttribute) {
      image += "\x1b[0m";
      pen = kConsoleAttribute;
    }
    image += "\r\n";
  }
  return image;
}

}  // namespace rozudida::platform
