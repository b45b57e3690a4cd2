// The toolkit's file operations: existence by directory search, open and close by DOS mode,
// deletion by name.
//
// Results follow the old toolkit's conventions: -1 means true for fileExists(), a failed open or
// close; deleteFiles() gives 0 or the platform's DOS error code.
#pragma once

#include <string_view>

#include "platform/file_system.h"

namespace rozudida::toolkit {

// openFile() modes the driver uses.
// Read access, others denied reading and writing.
inline constexpr uint8_t kOpenReadDenyAll =
    platform::open_mode::kRead | platform::open_mode::kShareDenyReadWrite;
// Read access, others may read and write.
inline constexpr uint8_t kOpenReadDenyNone = platform::open_mode::kRead | platform::open_mode::kShareDenyNone;

class FileTools {
 public:
  explicit FileTools(platform::FileSystem& files) : files_(files) {}

  // Whether a directory search for name (wildcards allowed) finds a normal, read-only, hidden or
  // system file, by the old toolkit's name and in its form of an answer: -1, its "true", when it
  // does; 0 otherwise: no match, only directories, an empty name or a drive that cannot be read.
  // Never prompts.
  int fileExists(std::string_view name);

  // Opens an existing file with a DOS open mode (access and sharing); the handle, or -1.
  platform::FileHandle openFile(uint8_t mode, std::string_view name);

  // 0, or -1 on failure; closing -1 simply fails.
  int closeFile(platform::FileHandle handle);

  // Deletes every file matching name (wildcards allowed). With all, read-only, hidden and system
  // matches are made normal first (and given their attributes back when the removal fails);
  // without it a read-only match is refused (access denied) and the others are still deleted. 0 when every
  // match went; otherwise the first DOS error code, 2 (file not found) when nothing matched.
  int deleteFiles(bool all, std::string_view name);

 private:
  platform::FileSystem& files_;
};

}  // namespace rozudida::toolkit
