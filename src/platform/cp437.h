// Code page 437, the character set of the old text screen, shown as Unicode.
#pragma once

#include <cstdint>
#include <string_view>

namespace rozudida::platform {

// The UTF-8 text of the glyph that the old screen showed for a cell holding `character`.
// Every byte has a glyph: 0x01 to 0x1F are the smileys, suits and arrows of the PC font, 0x7F is
// the house, 0x80 to 0xFF the accented letters, box drawing and symbols. 0x00 shows as a blank.
// The view points into a static table and stays valid for the whole run.
std::string_view cp437Glyph(uint8_t character);

// The Unicode code point behind cp437Glyph (0x00 gives U+0020).
char32_t cp437CodePoint(uint8_t character);

// One ASCII character for the glyph, for a terminal that cannot show more: printable ASCII as
// itself; lines as "-" and "=" (single, double horizontal) and "|" (vertical), every other
// box-drawing piece (corners, tees, crossings) as "+"; blocks and shades as "#"; the rest "?".
// Static storage, like cp437Glyph.
std::string_view cp437AsciiGlyph(uint8_t character);

}  // namespace rozudida::platform
