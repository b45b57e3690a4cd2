// What the operator's settings and terminal let the program send to the terminal.
#pragma once

#include <string_view>

namespace rozudida::platform {

struct TerminalTraits {
  // false when NO_COLOR is set and not empty: no colour sequences; bold and reverse video carry
  // what colour did.
  bool colour = true;
  // false for a terminal that cannot address the cursor (TERM dumb, empty or unset): no escape
  // sequences at all; the screen is shown as plain text where the run waits for a key and at
  // the end.
  bool cursorAddressing = true;
  // false when the locale's character set is not UTF-8 (LC_ALL=C, say): every glyph is one
  // ASCII character, the frame drawn with + - | and = (see cp437AsciiGlyph).
  bool utf8 = true;
};

// The traits from the values of NO_COLOR and TERM (nullptr when unset) and the name of the
// locale's character set (nl_langinfo(CODESET)).
TerminalTraits terminalTraitsFrom(const char* noColor, const char* term, std::string_view codeset);

}  // namespace rozudida::platform
