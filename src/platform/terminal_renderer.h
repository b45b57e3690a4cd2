// Shows the cell screen on an ANSI (ECMA-48) terminal as a byte stream.
//
// The renderer is pure: it turns a Screen into the bytes that bring the terminal from what it
// showed last to what the Screen holds now, and remembers what it sent. Writing the bytes, the
// rate limit and the terminal's modes are the caller's (TerminalDisplay).
//
// Colours: the low nibble of an attribute is one of the 16 PC foreground colours, bits 4 to 6 one
// of the 8 background colours. The blink bit (bit 7) is ignored: a blinking cell on the old
// screen showed its normal background, so the cell keeps its colours and stays readable.
// The console attribute 0x07 is drawn in the terminal's own default colours, so the console's
// plain lines look like the terminal's own text (also in the image left behind at the end).
// Without colour (NO_COLOR) an attribute is drawn as bold and reverse video instead, so that what
// colour set apart (the panel, the prompt) still stands apart. Where the terminal's character
// set is not UTF-8, every cell is one ASCII character (cp437AsciiGlyph).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/screen.h"
#include "platform/terminal_traits.h"

namespace rozudida::platform {

class TerminalRenderer {
 public:
  // Only the traits' colour and utf8 matter here; a terminal that cannot address the cursor
  // gets no renderer at all.
  explicit TerminalRenderer(TerminalTraits traits = {});

  // Bytes that take over the terminal for the run: alternate screen, no autowrap (a cell in the
  // last column must not scroll the terminal), cleared in the default colours.
  // Constant, so that a signal handler can write it to take the terminal again.
  static std::string_view enterSequence();
  // Bytes that give the terminal back: default colours, cursor shown, autowrap on, normal screen.
  // Kept short and constant so that a signal handler can write it.
  static std::string_view leaveSequence();

  // The terminal's size in cells; cells of the 80x25 screen beyond it are not drawn. A size
  // below 1 is taken as 80x25 (the size could not be read). Forces a full redraw.
  void setTerminalSize(int rows, int columns);
  int terminalRows() const { return terminalRows_; }
  int terminalColumns() const { return terminalColumns_; }

  // The next render clears the terminal and draws every visible cell.
  void invalidate() { valid_ = false; }

  // Appends to `out` the bytes that show `screen`: only the cells that differ from what was last
  // rendered (every visible cell after invalidate()), then the cursor at the Screen's cursor, or
  // hidden when that position is not visible. Appends nothing when nothing changed.
  void render(const Screen& screen, std::string& out);

  // The final screen for the normal screen after the run, in colour: rows 1 down to the last that
  // is not blank console cells, each cut after its last such cell and at the terminal's width,
  // each ended by default colours and CR LF.
  std::string finalImage(const Screen& screen) const;

 private:
  static constexpr int kCells = Screen::kRows * Screen::kColumns;

  void moveTo(int row, int column, std::string& out);
  void setPen(uint8_t attribute, std::string& out);

  bool colour_;                         // colour sequences, or bold and reverse video
  std::string_view (*glyph_)(uint8_t);  // cp437Glyph, or cp437AsciiGlyph

  std::array<Cell, kCells> shown_{};  // what the terminal shows; meaningful only while valid_
  bool valid_ = false;                // false until the first render and after a size change
  int terminalRows_ = Screen::kRows;
  int terminalColumns_ = Screen::kColumns;
  int pen_ = -1;   // attribute the terminal draws in now; -1 unknown
  int atRow_ = 0;  // where the terminal's cursor stands; 0 unknown
  int atColumn_ = 0;
  int cursorRow_ = 0;  // the Screen cursor last shown; 0 none (hidden)
  int cursorColumn_ = 0;
};

// The SGR bytes that select `attribute` (see the colour notes above). Without `colour`: bold
// where the foreground is a bright colour, reverse video where the background is lighter than
// the foreground, and nothing else.
std::string attributeSequence(uint8_t attribute, bool colour = true);

}  // namespace rozudida::platform
