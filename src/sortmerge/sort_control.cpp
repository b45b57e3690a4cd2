#include "sortmerge/sort_control.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <span>
#include <string>

#include "platform/screen.h"
#include "sortmerge/sort_merge.h"

namespace rozudida::sortmerge {
namespace {

// Longest record the engine takes; far above any fixed-length format it is used with, and small
// enough that a record and its sort entries always fit the memory-load arithmetic in 64 bits.
constexpr uint32_t kMaxRecordLength = 65535;
// The progress line must start on the screen.
constexpr int kScreenRows = platform::Screen::kRows;
constexpr int kScreenColumns = platform::Screen::kColumns;
// At most this many letters of a keyword take part in recognising it.
constexpr size_t kSignificantLetters = 4;

enum class Keyword { kSort, kFile, kOpen, kFourByte, kVerbose, kNoExpandedMemory };

struct KeywordName {
  std::string_view name;  // the first four letters, upper case
  Keyword keyword;
};

constexpr std::array<KeywordName, 6> kKeywords{{
    {"SORT", Keyword::kSort},
    {"FILE", Keyword::kFile},
    {"OPEN", Keyword::kOpen},
    {"4BYT", Keyword::kFourByte},
    {"VERB", Keyword::kVerbose},
    {"NOEM", Keyword::kNoExpandedMemory},
}};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The keyword that `word` names or abbreviates; nullopt when it names none.
std::optional<Keyword> recognise(std::string_view word) {
  if (word.empty()) {
    return std::nullopt;
  }
  size_t significant = std::min(word.size(), kSignificantLetters);
  for (const KeywordName& entry : kKeywords) {
    bool same = true;
    for (size_t i = 0; i < significant && same; ++i) {
      same = upper(word[i]) == entry.name[i];
    }
    if (same) {
      return entry.keyword;
    }
  }
  return std::nullopt;
}

std::optional<uint32_t> number(std::string_view text) {
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

bool isWord(std::string_view text, std::string_view expected) {
  if (text.size() != expected.size()) {
    return false;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    if (upper(text[i]) != expected[i]) {
      return false;
    }
  }
  return true;
}

std::string_view trimBlanksAndTabs(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && isBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// The most arguments a keyword takes (SORT's four); an element's further arguments are counted
// but not kept, so parsing allocates nothing.
constexpr size_t kMaxArguments = 4;

// One element split into its keyword and its arguments; `hasArguments` tells "K" from "K()".
struct Element {
  std::string_view word;
  std::array<std::string_view, kMaxArguments> arguments;  // the first `argumentCount` of them
  size_t argumentCount = 0;                               // all of them, kept or not
  bool hasArguments = false;
  bool wellFormed = true;
};

Element splitElement(std::string_view text) {
  Element element;
  size_t open = text.find('(');
  element.word = text.substr(0, open);
  if (open == std::string_view::npos) {
    return element;
  }
  element.hasArguments = true;
  if (text.back() != ')') {
    element.wellFormed = false;
    return element;
  }
  std::string_view inside = text.substr(open + 1, text.size() - open - 2);
  for (;;) {
    size_t comma = inside.find(',');
    if (element.argumentCount < kMaxArguments) {
      element.arguments[element.argumentCount] = trimBlanksAndTabs(inside.substr(0, comma));
    }
    ++element.argumentCount;
    if (comma == std::string_view::npos) {
      break;
    }
    inside.remove_prefix(comma + 1);
  }
  return element;
}

// Applies one recognised element; false when its arguments are unusable.
bool apply(Keyword keyword, const Element& element, SortControl& control, bool& sawSort, bool& sawFile) {
  const std::span<const std::string_view> args(element.arguments.data(),
                                               std::min(element.argumentCount, kMaxArguments));
  // An element with more arguments than any keyword takes is unusable whatever its keyword.
  if (element.argumentCount > kMaxArguments) {
    return false;
  }
  switch (keyword) {
    case Keyword::kSort: {
      if (args.size() != 4) {
        return false;
      }
      std::optional<uint32_t> start = number(args[0]);
      std::optional<uint32_t> length = number(args[1]);
      if (!start || !length || *start == 0 || *length == 0) {
        return false;
      }
      // Character keys compared as unsigned bytes, ascending: the only field type and order here.
      if (!isWord(args[2], "C") || !isWord(args[3], "A")) {
        return false;
      }
      control.keyOffset = *start - 1;
      control.keyLength = *length;
      sawSort = true;
      return true;
    }
    case Keyword::kFile: {
      if (args.size() != 2 || !isWord(args[0], "FIX")) {
        return false;
      }
      std::optional<uint32_t> length = number(args[1]);
      if (!length || *length == 0 || *length > kMaxRecordLength) {
        return false;
      }
      control.recordLength = *length;
      sawFile = true;
      return true;
    }
    case Keyword::kOpen: {
      if (args.size() != 1) {
        return false;
      }
      std::optional<uint32_t> mode = number(args[0]);
      // The inputs are never written, so only modes with read access are taken.
      if (!mode || *mode > 0xFF || (*mode & platform::open_mode::kAccessMask) != platform::open_mode::kRead) {
        return false;
      }
      control.inputOpenMode = static_cast<uint8_t>(*mode);
      return true;
    }
    case Keyword::kVerbose: {
      if (args.size() != 2) {
        return false;
      }
      std::optional<uint32_t> row = number(args[0]);
      std::optional<uint32_t> column = number(args[1]);
      if (!row || !column || *row >= kScreenRows || *column >= kScreenColumns) {
        return false;
      }
      control.showProgress = true;
      control.progressRow = static_cast<int>(*row);
      control.progressColumn = static_cast<int>(*column);
      return true;
    }
    case Keyword::kFourByte:
      if (element.hasArguments) {
        return false;
      }
      control.fullCount = true;
      return true;
    case Keyword::kNoExpandedMemory:
      if (element.hasArguments) {
        return false;
      }
      control.noExpandedMemory = true;
      return true;
  }
  return false;
}

}  // namespace

ControlParse parseSortControl(std::string_view text) {
  ControlParse result;
  bool sawSort = false;
  bool sawFile = false;
  bool badArguments = false;
  size_t i = 0;
  while (i < text.size()) {
    if (isBlank(text[i])) {
      ++i;
      continue;
    }
    // An element runs to the next blank outside parentheses.
    size_t start = i;
    int depth = 0;
    while (i < text.size() && (depth > 0 || !isBlank(text[i]))) {
      if (text[i] == '(') {
        ++depth;
      }
      if (text[i] == ')' && depth > 0) {
        --depth;
      }
      ++i;
    }
    Element element = splitElement(text.substr(start, i - start));
    std::optional<Keyword> keyword = recognise(element.word);
    if (!keyword) {
      result.status = SortStatus::UnknownKeyword;
      return result;
    }
    if (!element.wellFormed || !apply(*keyword, element, result.control, sawSort, sawFile)) {
      badArguments = true;
    }
  }
  if (badArguments || !sawSort || !sawFile ||
      uint64_t{result.control.keyOffset} + result.control.keyLength > result.control.recordLength) {
    result.status = SortStatus::UnusableControl;
  }
  return result;
}

}  // namespace rozudida::sortmerge
