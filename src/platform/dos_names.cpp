/*
 * Compares and matches file names byte by byte with an ASCII-only case folding, so bytes from 0x80
 * up equal only themselves, whatever the locale.
 */
#include "platform/dos_names.h"

#include <cstddef>

namespace rozudida::platform {
namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) {
      return false;
    }
  }
  return true;
}

bool hasWildcard(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

bool wildcardMatch(std::string_view pattern, std::string_view name) {
  // A trailing ".*" stands for "any extension, or none", as on the old platform.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos) {
    // "*.*" becomes "*" here and so matches README, while README.TXT has a dot and meets the whole
    // pattern.
    pattern.remove_suffix(2);
  }
  // Iterative glob with one backtrack point: linear in practice, no recursion.
  size_t p = 0;
  size_t n = 0;
  size_t starP = std::string_view::npos;
  size_t starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || lowerAscii(pattern[p]) == lowerAscii(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      // The last star takes one more character and matching resumes: "*ab" on "aab" fails at n =
      // 1, restarts there and succeeds.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  // Stars left over match nothing: "a*" accepts "a", "a?" does not.
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

}  // namespace rozudida::platform
