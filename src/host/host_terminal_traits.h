// The terminal traits of this process, from its environment and locale.
#pragma once

#include "platform/terminal_traits.h"

namespace rozudida::platform {

// The traits of this process: NO_COLOR, TERM and the character set of the locale that LC_ALL,
// LC_CTYPE or LANG select. Call it before other threads run: it sets LC_CTYPE from the
// environment to read the character set and then puts back the locale it found.
TerminalTraits hostTerminalTraits();

}  // namespace rozudida::platform
