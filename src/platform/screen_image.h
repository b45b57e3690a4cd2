// The screen as plain text, for runs whose standard output is not a terminal.
#pragma once

#include <string>

namespace rozudida::platform {

class Screen;

// The cell screen as UTF-8 text: row 1 first, each cell's character as its code page 437 glyph
// (a zero byte as a blank), trailing blanks of each row trimmed, each row ended by "\n".
// Attributes and the cursor are not shown. Empty rows at the bottom are dropped, so a script sees
// exactly the rows that hold text, each still on the line of its row number; an empty screen
// gives an empty text. Without `utf8`, each cell is its ASCII stand-in (cp437AsciiGlyph).
std::string plainTextImage(const Screen& screen, bool utf8 = true);

}  // namespace rozudida::platform
