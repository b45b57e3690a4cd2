// The part of --help built from a catalogue: the exit statuses in brief, filled into lines.
#include "driver/help_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace rozudida::driver {
namespace {

TEST(HelpTextTest, TheExitStatusesFillTheirParagraph) {
  const std::vector<std::string> lines = helpTextLines();
  // Line breaks are compared too, so a reworded meaning can shift the lines after it. The blank
  // line and the next paragraph's opening show that nothing follows signal n.
  const std::vector<std::string> paragraph = {
      "Exit status: 0 only when the merge completed (\"Finish:\" on the final panel);",
      "1 a file error, or standard output not written; 2 a usage error; 3 a check",
      "before the prompt refused; 4 the operator's stop (the prompt refused, or",
      "Escape); 5 the sort failed; 6 the index step failed; 7 another rozudida or",
      "vorkswap runs in this directory; 128+n ended by signal n.",
      "",
      "The exit statuses in full, the sort codes, the index failure lines, the files",
  };
  // Searching for the first line lets the help text above grow or shrink freely.
  const auto at = std::find(lines.begin(), lines.end(), paragraph.front());
  ASSERT_NE(at, lines.end());
  // Seven lines must remain from the match onwards, or the copy below would read past the end.
  ASSERT_GE(lines.end() - at, static_cast<std::ptrdiff_t>(paragraph.size()));
  EXPECT_EQ(std::vector<std::string>(at, at + static_cast<std::ptrdiff_t>(paragraph.size())), paragraph);
  EXPECT_EQ(at[-1], "") << "a paragraph of its own";
}

}  // namespace
}  // namespace rozudida::driver
