/*
 * Checks how the 256 byte values map to glyphs, as UTF-8 text and as single ASCII characters.
 * Tables of chosen bytes pin exact results, and loops over 0 to 255 then check what a sample
 * can't: printable range, encoded length and distinctness.
 */
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace rozudida::platform {
namespace {

TEST(Cp437GlyphTest, KnownGlyphs) {
  struct Case {
    uint8_t byte;
    const char* utf8;
  };
  const Case cases[] = {
      {0x00, " "}, {0x01, "☺"}, {0x03, "♥"}, {0x0A, "◙"}, {0x1A, "→"},      {0x1F, "▼"}, {0x20, " "},
      {0x41, "A"}, {0x7E, "~"}, {0x7F, "⌂"}, {0x80, "Ç"}, {0x9B, "¢"},      {0xB0, "░"}, {0xB3, "│"},
      {0xBA, "║"}, {0xBB, "╗"}, {0xBC, "╝"}, {0xC8, "╚"}, {0xC9, "╔"},      {0xCD, "═"}, {0xDA, "┌"},
      {0xC4, "─"}, {0xDB, "█"}, {0xE1, "ß"}, {0xFE, "■"}, {0xFF, "\u00A0"},
  };
  for (const Case& c : cases) {
    // The cast matters because a uint8_t streams as a character, which std::hex would not turn
    // into a number.
    EXPECT_EQ(cp437Glyph(c.byte), c.utf8) << "byte 0x" << std::hex << int{c.byte};
  }
}

TEST(Cp437GlyphTest, EveryByteIsOneDistinctPrintableCodePoint) {
  std::set<char32_t> seen;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int byte = 0; byte < 256; ++byte) {
    const char32_t codePoint = cp437CodePoint(static_cast<uint8_t>(byte));
    EXPECT_GE(codePoint, U' ') << byte;
    EXPECT_FALSE(codePoint >= 0x7F && codePoint < 0xA0) << byte;  // no C1 controls, no DEL
    seen.insert(codePoint);
    const std::string_view glyph = cp437Glyph(static_cast<uint8_t>(byte));
    // Ties the two functions together through UTF-8 lengths: 0x41 stays one byte, 0x80 (Ç, U+00C7)
    // takes two and 0xDB (█, U+2588) takes three.
    EXPECT_EQ(glyph.size(), codePoint < 0x80 ? 1u : codePoint < 0x800 ? 2u : 3u) << byte;
  }
  // 0x00 and 0x20 both show a blank; every other byte has a glyph of its own.
  EXPECT_EQ(seen.size(), 255u);
}

TEST(Cp437AsciiGlyphTest, EveryByteIsOnePrintableAsciiCharacterAndTheFrameKeepsItsShape) {
  struct Case {
    uint8_t byte;
    char ascii;
  };
  const Case cases[] = {
      {0x00, ' '}, {0x20, ' '}, {0x41, 'A'}, {0x7E, '~'}, {0xFF, ' '},  // blanks and ASCII as themselves
      {0xC4, '-'}, {0xB3, '|'}, {0xDA, '+'}, {0xC5, '+'},               // single lines
      {0xCD, '='}, {0xBA, '|'}, {0xC9, '+'}, {0xBC, '+'}, {0xCE, '+'},  // double lines
      {0xD5, '+'}, {0xB5, '+'},                                         // single meeting double
      {0xB0, '#'}, {0xDB, '#'}, {0xDF, '#'},                            // shades and blocks
      {0x01, '?'}, {0x7F, '?'}, {0x80, '?'}, {0xE1, '?'}, {0xFE, '?'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cp437AsciiGlyph(c.byte), std::string(1, c.ascii)) << "byte 0x" << std::hex << int{c.byte};
  }
  for (int byte = 0; byte < 256; ++byte) {
    const std::string_view glyph = cp437AsciiGlyph(static_cast<uint8_t>(byte));
    // An assertion that stops the test, since glyph[0] below must not be read from an empty view.
    ASSERT_EQ(glyph.size(), 1u) << byte;
    EXPECT_TRUE(glyph[0] >= ' ' && glyph[0] <= '~') << byte;
  }
}

}  // namespace
}  // namespace rozudida::platform
