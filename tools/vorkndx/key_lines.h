// The lines of output that show a key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rozudida::vorkndx {

// A key text as the output shows it: printable ASCII as it is, every other byte (and the
// backslash and the quote that frame it) as \xHH.
std::string shownText(std::string_view text);

// The line of one key: hexadecimal bytes, a blank, the data value in decimal; then, for the key
// of a data record (its key text and the data value as record number), the text in quotes and
// the record number: 3030314233363736ff000000 255 "001B3676" record 255.
void printKey(std::string_view key, int32_t dataValue);

}  // namespace rozudida::vorkndx
