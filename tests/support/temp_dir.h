// A fresh scratch directory for one test, removed with everything in it when the test ends.
#pragma once

#include <string>
#include <string_view>

namespace rozudida::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Full path of a name inside the directory.
  std::string file(std::string_view name) const;
  // Writes bytes to a file in the directory (replacing it); fails the test on error.
  void write(std::string_view name, std::string_view bytes) const;
  // The whole content of a file in the directory; empty when it cannot be read (and the test fails).
  std::string read(std::string_view name) const;
  bool exists(std::string_view name) const;

 private:
  std::string path_;
};

}  // namespace rozudida::testing
