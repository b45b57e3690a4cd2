#include "driver/command_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rozudida::driver {
namespace {

TEST(CommandWords, SplitsLikeTheOldCommandTail) {
  struct Case {
    std::string tail;
    std::vector<std::string> words;  // the leading words; the rest of the table is empty
  };
  const Case cases[] = {
      {"", {}},
      {"     ", {}},
      {"other", {"OTHER"}},
      {"other d", {"OTHER", "D"}},
      {"other  D", {"OTHER", "", "D"}},  // two blanks give an empty word 2
      {"   c:\\old\\backup   d", {"C:\\OLD\\BACKUP", "", "", "D"}},
      {"Ab\xE4z\tx y", {"AB\xE4Z\tX", "Y"}},  // only a-z change, only blanks separate
      {"a b c d e f g h i j k l m", {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K"}},
      {"a           b", {"A", "", "", "", "", "", "", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    const auto words = splitCommandWords(c.tail);
    for (size_t i = 0; i < words.size(); ++i) {
      EXPECT_EQ(words[i], i < c.words.size() ? c.words[i] : "") << "word " << i + 1;
    }
  }
}

}  // namespace
}  // namespace rozudida::driver
