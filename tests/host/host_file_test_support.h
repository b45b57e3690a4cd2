// What the tests of HostFileSystem share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/file_system.h"

namespace rozudida::platform {

// Up to `size` bytes read from the handle's position; what a failed read gives is empty.
inline std::string readAll(FileSystem& files, FileHandle handle, size_t size) {
  std::string out(size, '\0');
  const int32_t got = files.read(handle, std::as_writable_bytes(std::span<char>(out)));
  out.resize(got < 0 ? 0 : static_cast<size_t>(got));
  return out;
}

}  // namespace rozudida::platform
