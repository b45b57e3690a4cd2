// Reading: pread until the buffer is full, and the read-ahead block that serves the small reads of
// a handle that reads on from where it stopped.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "host/host_file_system.h"

namespace rozudida::platform {
namespace {

// Bytes a handle reads ahead for small reads that read on: one pread per 1,700 data records.
constexpr size_t kReadAhead = size_t{64} << 10;

}  // namespace

void HostFileSystem::forgetBlocksOf(const OpenFile& written) {
  for (OpenFile& file : files_) {
    if (file.blockLength != 0 && file.device == written.device && file.inode == written.inode) {
      file.blockLength = 0;
    }
  }
}

int64_t HostFileSystem::readAt(OpenFile& file, uint64_t offset, std::span<std::byte> buffer) {
  uint64_t done = 0;
  while (done < buffer.size()) {
    const ssize_t got =
        ::pread(file.fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      file.lastError = errno;
      return -1;
    }
    if (got == 0) {
      break;
    }
    done += static_cast<uint64_t>(got);
  }
  // The file may have grown through another handle or process.
  if (done > 0) {
    file.size = std::max(file.size, offset + done);
  }
  return static_cast<int64_t>(done);
}

int32_t HostFileSystem::readThroughBlock(OpenFile& file, std::span<std::byte> buffer) {
  const uint64_t start = file.position;
  const bool inBlock = file.blockLength != 0 && start >= file.blockStart &&
                       start + buffer.size() <= file.blockStart + file.blockLength;
  if (!inBlock) {
    if (start != file.readEnd) {
      // Not reading on: one pread of what is asked, as reading ahead would be wasted.
      file.blockLength = 0;
      const int64_t got = readAt(file, start, buffer);
      if (got >= 0) {
        file.position = static_cast<uint32_t>(start + static_cast<uint64_t>(got));
        file.readEnd = file.position;
      }
      return static_cast<int32_t>(got);
    }
    if (!file.block) {
      file.block.reset(new (std::nothrow) std::byte[kReadAhead]);
      if (!file.block) {
        file.lastError = ENOMEM;
        return -1;
      }
    }
    file.blockLength = 0;
    const int64_t got = readAt(file, start, std::span<std::byte>(file.block.get(), kReadAhead));
    if (got < 0) {
      return -1;
    }
    file.blockStart = start;
    file.blockLength = static_cast<size_t>(got);
  }
  const uint64_t available = file.blockStart + file.blockLength - start;
  const size_t count = static_cast<size_t>(std::min<uint64_t>(buffer.size(), available));
  std::memcpy(buffer.data(), file.block.get() + (start - file.blockStart), count);
  file.position = static_cast<uint32_t>(start + count);
  file.readEnd = file.position;
  return static_cast<int32_t>(count);
}

}  // namespace rozudida::platform
