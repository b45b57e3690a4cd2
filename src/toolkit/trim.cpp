/*
 * Narrows a view from the front, then from the back; text made only of trimmed characters ends
 * empty, and inner blanks stay.
 */
#include "toolkit/trim.h"

namespace rozudida::toolkit {
namespace {

constexpr bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\0'; }

}  // namespace

std::string_view trimBlanks(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && isTrimmed(text[begin])) {
    ++begin;
  }
  while (end > begin && isTrimmed(text[end - 1])) {
    --end;
  }
  return text.substr(begin, end - begin);
}

}  // namespace rozudida::toolkit
