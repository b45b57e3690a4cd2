#include "host/host_terminal_traits.h"

#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace rozudida::platform {

TerminalTraits hostTerminalTraits() {
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string before = current != nullptr ? current : "C";
  std::string codeset;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    codeset = nl_langinfo(CODESET);
  }  // else the environment names a locale that is not installed: the C locale's ASCII stands
  std::setlocale(LC_CTYPE, before.c_str());
  return terminalTraitsFrom(std::getenv("NO_COLOR"), std::getenv("TERM"), codeset);
}

}  // namespace rozudida::platform
