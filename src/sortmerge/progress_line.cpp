/*
 * Formats phase, optional pass number (-1 for none) and count into one local buffer and prints it
 * with a single call.
 */
#include "sortmerge/progress_line.h"

#include <algorithm>
#include <charconv>

namespace rozudida::sortmerge {

void ProgressLine::show(std::string_view phase, int64_t count) { write(phase, -1, count); }

void ProgressLine::showIntermediateMerge(int pass, int64_t count) {
  write(kPhaseIntermediateMerge, pass, count);
}

void ProgressLine::write(std::string_view phase, int64_t pass, int64_t count) {
  if (!shown_) {
    return;
  }
  // The phase (at most 10 characters here), the pass number, a blank, the count, five blanks.
  constexpr size_t kMaxPhase = 16;
  // An int64_t takes at most 20 characters with its sign, so to_chars always fits.
  char digits[2][24];
  std::string_view passText;
  if (pass >= 0) {
    passText = std::string_view(digits[0], std::to_chars(digits[0], digits[0] + 24, pass).ptr);
  }
  std::string_view countText(digits[1], std::to_chars(digits[1], digits[1] + 24, count).ptr);
  phase = phase.substr(0, kMaxPhase);
  char text[kMaxPhase + 24 + 1 + 24 + 5];
  char* end = std::copy(phase.begin(), phase.end(), text);
  end = std::copy(passText.begin(), passText.end(), end);
  *end++ = ' ';
  end = std::copy(countText.begin(), countText.end(), end);
  // When the count drops from 12800 to 7, these blanks erase the four digits left over.
  end = std::fill_n(end, 5, ' ');
  // The console counts rows and columns from 1.
  console_.setCursor(row_ + 1, column_ + 1);
  console_.print(std::string_view(text, static_cast<size_t>(end - text)));
}

}  // namespace rozudida::sortmerge
