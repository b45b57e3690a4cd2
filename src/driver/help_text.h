// What `rozudida --help` prints: the usage line, what the program does, one example, the options
// and settings, and the exit statuses in brief. The full reference (every exit status, the sort
// codes, the index failure lines, the files and signals) is the manual page's.
#pragma once

#include <string>
#include <vector>

namespace rozudida::driver {

// The lines of the text, each at most 80 characters, without line ends.
std::vector<std::string> helpTextLines();

}  // namespace rozudida::driver
