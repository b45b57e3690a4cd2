// Splitting the command tail into the driver's command words.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "driver/driver_state.h"

namespace rozudida::driver {

// The tail without its leading blanks, letters a to z upper-cased, one blank appended; then each
// word is the text up to its first blank, so two blanks in a row give an empty word. Only blanks
// separate words. Splitting stops once the table is full: the words after the 11th are dropped.
std::array<std::string, kCommandWordCount> splitCommandWords(std::string_view tail);

}  // namespace rozudida::driver
