#include "platform/terminal_traits.h"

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

}  // namespace rozudida::platform
