#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace rozudida::testing {

TempDir::TempDir() {
  const char* root = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string pattern =
      std::string(root != nullptr && *root != '\0' ? root : "/tmp") + "/rozudida-test-XXXXXX";
  // mkdtemp() replaces the X's inside the string itself, so on success pattern holds the real
  // name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot create a scratch directory from " << pattern;
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Read-only files and directories left by a test must not stop the clean-up.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

void TempDir::write(std::string_view name, std::string_view bytes) const {
  std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    ADD_FAILURE() << "cannot write " << file(name);
  }
}

std::string TempDir::read(std::string_view name) const {
  std::ifstream in(file(name), std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << file(name);
    return {};
  }
  // In one piece of the file's length: the tests read files of tens of MB, which character by
  // character takes seconds, and small files thousands of times.
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  in.seekg(0, std::ios::beg);
  std::string bytes(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  // Whatever the file has beyond the length it had (it grew meanwhile, or tells no length).
  in.clear();
  bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return bytes;
}

bool TempDir::exists(std::string_view name) const {
  struct stat st;
  // stat() follows links, so a dangling one counts as absent; a directory counts as existing.
  return ::stat(file(name).c_str(), &st) == 0;
}

}  // namespace rozudida::testing
