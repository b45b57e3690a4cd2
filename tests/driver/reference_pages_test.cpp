// The manual page lists the sort codes and the index failure lines that the program's catalogues
// hold, each with the same meaning: --help and the README point to it for these.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "driver/end_diagnostic.h"

namespace rozudida::driver {
namespace {

std::string contentOf(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The page with roff's escaped minus undone.
std::string manualPage() {
  std::string page = contentOf(std::string(ROZUDIDA_PROJECT_DIR) + "/man/rozudida.1");
  for (size_t at = 0; (at = page.find("\\-", at)) != std::string::npos;) {
    page.erase(at, 1);
  }
  return page;
}

// The manual's entry: the tag line, then the meaning as a sentence. A failure line ending in
// " N" has the number in italics.
std::string manualEntry(const CodeMeaning& c, bool quoted) {
  std::string tag;
  if (c.code.ends_with(" N")) {
    tag = ".BI \"" + c.code.substr(0, c.code.size() - 1) + "\" N";
  } else {
    tag = quoted ? ".B \"" + c.code + "\"" : ".B " + c.code;
  }
  std::string sentence(c.meaning);
  sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
  return "\n.TP\n" + tag + "\n" + sentence + ".\n";
}

TEST(ReferencePagesTest, ManualListsEverySortCodeAndIndexFailureLine) {
  const std::string page = manualPage();
  ASSERT_NE(page.find(".SS Sort codes"), std::string::npos);
  const auto codes = sortCodeMeanings();
  const auto lines = indexFailureMeanings();
  ASSERT_GE(codes.size(), 18u);
  ASSERT_GE(lines.size(), 8u);
  for (const CodeMeaning& c : codes) {
    SCOPED_TRACE(c.code);
    EXPECT_NE(page.find(manualEntry(c, false)), std::string::npos) << manualEntry(c, false);
  }
  for (const CodeMeaning& c : lines) {
    SCOPED_TRACE(c.code);
    EXPECT_NE(page.find(manualEntry(c, true)), std::string::npos) << manualEntry(c, true);
  }
}

}  // namespace
}  // namespace rozudida::driver
