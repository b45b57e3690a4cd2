// Trimming of fixed-width text fields.
#pragma once

#include <string_view>

namespace rozudida::toolkit {

// The text without leading and trailing blanks, tabs and zero bytes. A view into the argument,
// so it costs no allocation (the index pass trims once per record).
std::string_view trimBlanks(std::string_view text);

}  // namespace rozudida::toolkit
