/*
 * Builds the help text as a list of lines in three parts: a fixed opening, a paragraph made from
 * the exit status catalogue, and a fixed closing. The fixed parts are broken by hand, while the
 * middle one is joined into a single string and then wrapped, so a row added to the catalogue
 * shows up here without touching the layout. Nothing is printed here; the caller gets the lines
 * without line ends.
 */
#include "driver/help_text.h"

#include <iterator>
#include <string_view>
#include <utility>

#include "driver/exit_status.h"

namespace rozudida::driver {
namespace {

// The width the paragraph built from a catalogue is filled to, inside the 80 columns of a
// terminal as the other lines are.
constexpr size_t kParagraphWidth = 76;

// `text` cut at blanks into lines of at most `width` characters (a word longer than that has a
// line of its own), each line as full as it can be.
std::vector<std::string> filled(std::string_view text, size_t width) {
  std::vector<std::string> lines;
  std::string line;
  // Takes one word a turn off the front of the view; the characters are copied only when they join
  // a line.
  while (!text.empty()) {
    const size_t end = text.find(' ');
    const std::string_view word = text.substr(0, end);
    // Without a further blank this was the last word, and the emptied view ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // The 1 is the blank before the word: at width 76 a line of 70 still takes a word of 5, but
    // one of 6 starts the next line. The test for an empty line keeps an overlong word from
    // pushing out a blank line first.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(std::move(line));
      // A moved-from string has no specified content, so it is emptied before the next line is
      // begun.
      line.clear();
    }
    line.append(line.empty() ? "" : " ").append(word);
  }
  // The loop stores a line only when the next word overflows it, so the last one is still pending;
  // empty text thus gives one empty line.
  lines.push_back(std::move(line));
  return lines;
}

}  // namespace

std::vector<std::string> helpTextLines() {
  static constexpr std::string_view kLines[] = {
      "Usage: rozudida [OPTION]... PATH [D]",
      "Merge the database PATH.DAT into VORK.DAT: writes N-VORK.DAT and N-VORK.NDX.",
      "Example: cd /srv/vork && rozudida /backup/OLD && vorkswap",
      "",
      "Run it in the directory of VORK.DAT. PATH is the directory and name of the",
      "data file to add, without .DAT; vorkswap then puts the new pair in place.",
      "rozudida itself never changes VORK.DAT, VORK.NDX or PATH.DAT. The screen",
      "asks to confirm FCBS=32,32 in CONFIG.SYS, a relic of the old platform:",
      "answer Y.",
      "Escape ends the run; Ctrl-Z suspends it (fg resumes it).",
      "",
      "Options:",
      "  -y, --yes     answer the prompt Y without reading a key (for scripts;",
      "                printf Y | works too)",
      "  -h, --help    this text",
      "  --version     the version line",
      "  --            the end of the options: a PATH may then start with \"-\"",
      "  D             (second word) keep the sort out of expanded memory; no",
      "                effect here, the merged file is the same",
      "",
      "Environment:",
      "  ROZUDIDA_SORT_MEMORY  bytes of one sort memory-load, K, M or G suffix",
      "                        allowed (default: what both databases need, up to",
      "                        a quarter of the memory available or 64M, the larger)",
      "  ROZUDIDA_THREADS      threads of the sort, 1 to 1024 (default: the cores",
      "                        this process may use)",
      "  NO_COLOR              set and not empty: no colours; bold and reverse video",
      "  TERM                  dumb (or unset): no escape sequences, plain text",
      "  LC_ALL, LC_CTYPE, LANG  a character set other than UTF-8: the frame in ASCII",
      "",
  };
  static constexpr std::string_view kAfterExitStatuses[] = {
      "",
      "The exit statuses in full, the sort codes, the index failure lines, the files",
      "and the signals: man rozudida.",
  };
  std::vector<std::string> lines(std::begin(kLines), std::end(kLines));
  std::string statuses = "Exit status:";
  const char* separator = " ";
  for (const ExitStatusMeaning& row : kExitStatuses) {
    // The first row follows the heading after a blank, later ones after "; ", so the paragraph
    // begins "Exit status: 0 only when".
    statuses.append(separator).append(exitStatusTag(row.status)).append(" ").append(row.meaning);
    separator = "; ";
  }
  statuses.append(".");
  for (std::string& line : filled(statuses, kParagraphWidth)) {
    lines.push_back(std::move(line));
  }
  lines.insert(lines.end(), std::begin(kAfterExitStatuses), std::end(kAfterExitStatuses));
  return lines;
}

}  // namespace rozudida::driver
