/*
 * Turns a sort code into operator text by scanning kSortCodes and putting the caller's file names
 * in place of the marks.
 */
#include "sortmerge/sort_status.h"

namespace rozudida::sortmerge {
namespace {

// `text` with every `mark` replaced by `name`.
std::string replaced(std::string text, std::string_view mark, std::string_view name) {
  // The search resumes after the inserted name, so a name that itself contains the mark cannot
  // make the loop endless.
  for (size_t at = 0; (at = text.find(mark, at)) != std::string::npos; at += name.size()) {
    text.replace(at, mark.size(), name);
  }
  return text;
}

}  // namespace

std::string sortCodeMeaning(int16_t code, const SortFileNames& names) {
  for (const SortCode& row : kSortCodes) {
    if (static_cast<int16_t>(row.status) == code && !row.meaning.empty()) {
      return replaced(replaced(std::string(row.meaning), "{output}", names.output), "{inputs}", names.inputs);
    }
  }
  return std::string(kUndocumentedSortCode);
}

}  // namespace rozudida::sortmerge
