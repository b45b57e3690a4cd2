#include "sortmerge/work_files.h"

#include <cassert>
#include <cstdio>
#include <string_view>

namespace rozudida::sortmerge {
namespace {

constexpr std::string_view kRunCharacters = "123456789ABCDEFGHIJKLMNOPQRSTU";
static_assert(kRunCharacters.size() == kMaxRuns);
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

bool WorkFiles::chooseNumber(platform::FileSystem& files) { return chooseFrom(files, 1); }

bool WorkFiles::chooseNextNumber(platform::FileSystem& files) { return chooseFrom(files, number_ + 1); }

bool WorkFiles::chooseFrom(platform::FileSystem& files, int first) {
  for (int number = first; number <= kLargestNumber; ++number) {
    std::string base = baseName(number);
    if (files.find(base + ".*", kAnyEntry).empty() && files.find(base, kAnyEntry).empty()) {
      number_ = number;
      return true;
    }
  }
  return false;
}

std::string WorkFiles::runName(int run) const {
  assert(run >= 0 && run < kMaxRuns);
  return name(kRunCharacters[static_cast<size_t>(run)]);
}

std::string WorkFiles::mergeTargetName() const { return name('X'); }

std::string WorkFiles::name(char suffix) const {
  assert(number_ > 0);
  std::string text = baseName(number_);
  text += ".00";
  text += suffix;
  return text;
}

}  // namespace rozudida::sortmerge
