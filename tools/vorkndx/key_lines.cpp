/*
 * Turns a stored key and its data value into one line on standard output; text taken from a key is
 * escaped first, so that no control byte or bare quote breaks the line.
 */
#include "vorkndx/key_lines.h"

#include <cstdio>
#include <optional>

#include "btree/index_validator.h"
#include "dbfiles/data_record.h"

namespace rozudida::vorkndx {

using btree::hexText;

std::string shownText(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    // Plain char may be signed: without the cast 0xE9 would be negative and print as ffffffe9.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E || c == '\\' || c == '"') {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

void printKey(std::string_view key, int32_t dataValue) {
  const std::optional<std::string_view> text = rozudida::dbfiles::indexKeyText(key, dataValue);
  if (!text) {
    std::printf("%s %d\n", hexText(key).c_str(), static_cast<int>(dataValue));
    return;
  }
  std::printf("%s %d \"%s\" record %d\n", hexText(key).c_str(), static_cast<int>(dataValue),
              shownText(*text).c_str(), static_cast<int>(dataValue));
}

}  // namespace rozudida::vorkndx
