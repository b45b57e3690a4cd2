// The manual page's tables of sort codes, index failure lines and exit statuses are the program's
// catalogues, row for row and byte for byte: --help and the README point to it for these. A
// failure prints the table as it should stand, ready to paste.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/end_diagnostic.h"
#include "driver/exit_status.h"

namespace rozudida::driver {
namespace {

std::string contentOf(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string manualPage() { return contentOf(std::string(ROZUDIDA_PROJECT_DIR) + "/man/rozudida.1"); }

// `text` as roff source: a minus sign escaped, so that it stays a hyphen-minus.
std::string roff(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '-') {
      escaped += '\\';
    }
    escaped += c;
  }
  return escaped;
}

// The manual's entries of a table: the tag line, then the meaning as a sentence. A tag that ends
// in a blank and "N" has the number in italics.
std::string manualEntries(const std::vector<CodeMeaning>& rows, bool quoted) {
  std::string entries;
  for (const CodeMeaning& row : rows) {
    std::string tag;
    if (row.code.ends_with(" N")) {
      tag = ".BI \"" + roff(row.code.substr(0, row.code.size() - 1)) + "\" N";
    } else {
      tag = quoted ? ".B \"" + roff(row.code) + "\"" : ".B " + roff(row.code);
    }
    std::string sentence = roff(row.meaning);
    sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
    entries += ".TP\n" + tag + "\n" + sentence + ".\n";
  }
  return entries;
}

// The section of `page` that starts with the line `heading`, to the next heading.
std::string sectionOf(const std::string& page, const std::string& heading) {
  const size_t start = page.find("\n" + heading + "\n");
  if (start == std::string::npos) {
    return {};
  }
  const size_t body = start + heading.size() + 2;
  const size_t end = std::min(page.find("\n.SS ", body - 1), page.find("\n.SH ", body - 1));
  return page.substr(body, end == std::string::npos ? std::string::npos : end + 1 - body);
}

// A section's table: its entries (.TP, a tag, a sentence), from the first to the first line of
// other text (a paragraph after it, say).
std::string tableOf(const std::string& section) {
  const size_t first = section.find(".TP\n");
  if (first == std::string::npos) {
    return {};
  }
  std::istringstream text(section.substr(first));
  std::string table;
  for (std::string line; std::getline(text, line);) {
    if (line.starts_with(".") && line != ".TP" && !line.starts_with(".B ") && !line.starts_with(".BI ")) {
      break;
    }
    table += line + "\n";
  }
  return table;
}

TEST(ReferencePagesTest, TheManualListsEverySortCodeAndIndexFailureLine) {
  const std::string page = manualPage();
  const std::string codes = manualEntries(sortCodeMeanings(), false);
  const std::string lines = manualEntries(indexFailureMeanings(), true);
  EXPECT_EQ(tableOf(sectionOf(page, ".SS Sort codes")), codes) << "man/rozudida.1, .SS Sort codes:\n"
                                                               << codes;
  EXPECT_EQ(tableOf(sectionOf(page, ".SS Index failure lines")), lines)
      << "man/rozudida.1, .SS Index failure lines:\n"
      << lines;
}

// The manual's EXIT STATUS holds an entry for every status, in the catalogue's order; the
// entries nested in one (.RS to .RE) are not statuses.
TEST(ReferencePagesTest, TheManualHasAnEntryForEveryExitStatus) {
  const std::string section = sectionOf(manualPage(), ".SH EXIT STATUS");
  ASSERT_FALSE(section.empty());
  std::vector<std::string> tags;
  std::istringstream text(section);
  int depth = 0;
  for (std::string line; std::getline(text, line);) {
    if (line == ".RS") {
      ++depth;
    } else if (line == ".RE") {
      --depth;
    } else if (line == ".TP" && depth == 0 && std::getline(text, line)) {
      // ".B 5", or ".BI 128+ n": the tag with its fonts' blanks taken out.
      std::string tag = line.substr(line.find(' ') + 1);
      std::erase(tag, ' ');
      tags.push_back(tag);
    }
  }
  std::vector<std::string> statuses;
  for (const ExitStatusMeaning& row : kExitStatuses) {
    statuses.push_back(exitStatusTag(row.status));
  }
  EXPECT_EQ(tags, statuses);
}

}  // namespace
}  // namespace rozudida::driver
