#include "driver/command_words.h"

namespace rozudida::driver {

std::array<std::string, kCommandWordCount> splitCommandWords(std::string_view tail) {
  std::array<std::string, kCommandWordCount> words;
  size_t start = tail.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    return words;
  }
  std::string text(tail.substr(start));
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  text += ' ';

  std::string_view remaining = text;
  size_t count = 0;
  while (!remaining.empty() && count < kCommandWordCount) {
    const size_t blank = remaining.find(' ');  // always found: the text ends in a blank
    // The word up to and including the blank, with trailing blanks removed: just what precedes it.
    words[count++] = std::string(remaining.substr(0, blank));
    remaining.remove_prefix(blank + 1);
  }
  return words;
}

}  // namespace rozudida::driver
