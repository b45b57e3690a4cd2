#include "driver/help_text.h"

namespace rozudida::driver {

std::span<const std::string_view> helpTextLines() {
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
      "Exit status: 0 only when the merge completed (\"Finish:\" on the final panel);",
      "1 a file error, or standard output not written; 2 a usage error; 3 a check",
      "before the prompt refused; 4 the operator's stop (the prompt refused, or",
      "Escape); 5 the sort failed; 6 the index step failed; 7 another rozudida or",
      "vorkswap runs in this directory; 128+n ended by signal n.",
      "",
      "The exit statuses in full, the sort codes, the index failure lines, the files",
      "and the signals: man rozudida.",
  };
  return kLines;
}

}  // namespace rozudida::driver
