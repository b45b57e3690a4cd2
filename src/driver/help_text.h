// What `rozudida --help` prints: the usage line, what the program does, one example, the options
// and settings, and the exit statuses in brief. The full reference (every exit status, the sort
// codes, the index failure lines, the files and signals) is the manual page's.
#pragma once

#include <span>
#include <string_view>

namespace rozudida::driver {

// The lines of the text, each at most 80 characters, without line ends.
std::span<const std::string_view> helpTextLines();

}  // namespace rozudida::driver
