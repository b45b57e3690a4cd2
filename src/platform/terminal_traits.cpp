#include "platform/terminal_traits.h"

#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "platform/dos_names.h"

namespace rozudida::platform {
namespace {

// "UTF-8" as glibc names it, and the spellings other systems use ("utf8", "UTF8").
bool isUtf8(std::string_view codeset) {
  std::string letters;
  for (const char c : codeset) {
    if (c != '-' && c != '_') {
      letters += c;
    }
  }
  return equalsIgnoringCase(letters, "UTF8");
}

}  // namespace

TerminalTraits terminalTraitsFrom(const char* noColor, const char* term, std::string_view codeset) {
  TerminalTraits traits;
  traits.colour = noColor == nullptr || *noColor == '\0';
  const std::string_view terminal = term == nullptr ? std::string_view() : std::string_view(term);
  traits.cursorAddressing = !terminal.empty() && terminal != "dumb";
  traits.utf8 = isUtf8(codeset);
  return traits;
}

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
