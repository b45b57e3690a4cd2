/*
 * Derives work file names from one number whose names have no directory entry yet. chooseFrom()
 * searches upward and stores the number only on success; runName() and mergeTargetName() build on
 * it, so a choice must succeed first. Choosing creates no file, so a name can still be taken
 * afterwards.
 */
#include "sortmerge/work_files.h"

#include <cassert>
#include <cstdio>
#include <string_view>

#include "sortmerge/large_array.h"

namespace rozudida::sortmerge {
namespace {

constexpr std::string_view kRunCharacters = "123456789ABCDEFGHIJKLMNOPQRSTU";
static_assert(kRunCharacters.size() == kMaxRuns);
// The limit keeps %06d at six digits, so a base name is always eight characters.
constexpr int kLargestNumber = 999999;
// Every kind of entry blocks a number: hidden, system and read-only files and directories.
constexpr uint8_t kAnyEntry =
    platform::attribute::kDirectory | platform::attribute::kHidden | platform::attribute::kSystem;

std::string baseName(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "SW%06d", number);
  return text;
}

}  // namespace

SortStatus WorkFiles::chooseNumber(platform::FileSystem& files) { return chooseFrom(files, 1); }

SortStatus WorkFiles::chooseNextNumber(platform::FileSystem& files) { return chooseFrom(files, number_ + 1); }

SortStatus WorkFiles::chooseFrom(platform::FileSystem& files, int first) {
  std::string base;
  std::string pattern;
  for (int number = first; number <= kLargestNumber; ++number) {
    if (!ranWithoutShortage([&] {
          base = baseName(number);
          pattern = base + ".*";
        })) {
      return SortStatus::NoMemory;
    }
    if (files.find(pattern, kAnyEntry).empty() && files.find(base, kAnyEntry).empty()) {
      number_ = number;
      return SortStatus::Ok;
    }
  }
  // number_ is unchanged here, so names of an earlier choice can still be built.
  return SortStatus::CannotCreateFile;
}

SortStatus WorkFiles::runName(int run, std::string& out) const {
  assert(run >= 0 && run < kMaxRuns);
  // With number 12, run 0 gives SW000012.001 and run 9 gives SW000012.00A.
  return name(kRunCharacters[static_cast<size_t>(run)], out);
}

// The run characters end at U, so X never collides with a run's name.
SortStatus WorkFiles::mergeTargetName(std::string& out) const { return name('X', out); }

SortStatus WorkFiles::name(char suffix, std::string& text) const {
  assert(number_ > 0);
  const bool made = ranWithoutShortage([&] {
    text = baseName(number_);
    text += ".00";
    text += suffix;
  });
  return made ? SortStatus::Ok : SortStatus::NoMemory;
}

}  // namespace rozudida::sortmerge
