#include "toolkit/file_tools.h"

namespace rozudida::toolkit {
namespace {

namespace attribute = platform::attribute;

// Every file class the old directory search could be asked for; directories excluded.
constexpr uint8_t kAnyFile = attribute::kReadOnly | attribute::kHidden | attribute::kSystem;
constexpr int kDosFileNotFound = 2;
constexpr int kDosAccessDenied = 5;

}  // namespace

int FileTools::fileExists(std::string_view name) {
  if (name.empty()) {
    return 0;
  }
  for (const platform::DirEntry& entry : files_.find(name, kAnyFile)) {
    // A link that leads to no file is no file, as on a system without links.
    if ((entry.attributes & attribute::kDirectory) == 0 && !entry.leadsToNoFile) {
      return -1;
    }
  }
  return 0;
}

platform::FileHandle FileTools::openFile(uint8_t mode, std::string_view name) {
  if (name.empty()) {
    return platform::kNoFile;
  }
  return files_.open(name, mode);
}

int FileTools::closeFile(platform::FileHandle handle) {
  if (handle == platform::kNoFile) {
    return -1;
  }
  return files_.close(handle) ? 0 : -1;
}

int FileTools::deleteFiles(bool all, std::string_view name) {
  if (name.empty()) {
    return kDosFileNotFound;
  }
  const std::vector<platform::DirEntry> matches = files_.find(name, all ? kAnyFile : 0);
  if (matches.empty()) {
    return kDosFileNotFound;
  }
  int firstError = 0;
  for (const platform::DirEntry& entry : matches) {
    if ((entry.attributes & attribute::kDirectory) != 0) {
      continue;
    }
    int result = 0;
    const bool reset = all && (entry.attributes & kAnyFile) != 0;
    if (reset && !files_.setAttributes(entry.path, attribute::kNormal)) {
      result = kDosAccessDenied;
    } else {
      result = files_.remove(entry.path);
      if (result != 0 && reset) {
        // A file that stays is left as it was found.
        files_.setAttributes(entry.path, entry.attributes);
      }
    }
    if (result != 0 && firstError == 0) {
      firstError = result;
    }
  }
  return firstError;
}

}  // namespace rozudida::toolkit
