// FileSystem on Linux: the old platform's file services over POSIX calls.
//
// - Names resolve the way the old case-insensitive file system would (see file_system.h).
// - Handles are small integers from 5 up, like the old platform's (0 to 4 were its standard devices).
// - "Deny read and write" (and the other deny modes) is an advisory flock() on the open file
//   description, so a second exclusive open of one file, in this process or another that uses these
//   locks, is refused. "Deny none" and compatibility mode take no lock.
// - Regular files are also mapped (MAP_SHARED), so that the per-record reads and writes of the
//   index pass cost a memcpy instead of a system call; reads of 64 KiB and more go to pread, whose
//   one call is nothing beside the copy. The mapping is coherent with read()/write()
//   of every process. A file truncated by another process while mapped here is outside what the old
//   platform allowed (it locked nothing either) and is not defended against. Pages touched
//   through a mapping are unmapped again after every 8 MiB copied, so the process's resident
//   memory stays bounded whatever the size of the files it passes over.
// - reserve() allocates disk space ahead of a growing file in chunks, because each extension of a
//   file costs microseconds of file-system metadata. While such a file is open its length on disk
//   may exceed its logical length (what length() and reads see); close() cuts it back.
// - preallocate() allocates the space a writer announces past the end (FALLOC_FL_KEEP_SIZE), which
//   spares a long append the file system's reservation of each page.
// - create() makes a new file only (O_EXCL): a name that exists, also as a symbolic link, is
//   refused, so that no write ever lands in a file that a link or a second name led to. replace()
//   is rename(2), which takes the name without touching what it named.
// - lastError() keeps the errno of the last failure of each handle.
// - lockDirectory() is an exclusive flock() on a descriptor of the base directory itself: no file
//   is created, and the lock goes with the descriptor when the process ends, however it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace rozudida::platform {

class HostFileSystem final : public FileSystem {
 public:
  // Relative names resolve against baseDirectory (the current directory by default).
  explicit HostFileSystem(std::string baseDirectory = ".");
  ~HostFileSystem() override;
  HostFileSystem(const HostFileSystem&) = delete;
  HostFileSystem& operator=(const HostFileSystem&) = delete;

  FileHandle open(std::string_view name, uint8_t mode) override;
  FileHandle create(std::string_view name) override;
  bool close(FileHandle handle) override;
  bool seek(FileHandle handle, uint32_t position) override;
  int32_t read(FileHandle handle, std::span<std::byte> buffer) override;
  int32_t write(FileHandle handle, std::span<const std::byte> bytes) override;
  int64_t length(FileHandle handle) override;
  bool reserve(FileHandle handle, uint32_t size) override;
  bool preallocate(FileHandle handle, uint32_t size) override;
  bool flush(FileHandle handle) override;
  bool flushDirectory(std::string_view name) override;
  std::vector<DirEntry> find(std::string_view pattern, uint8_t attributes) override;
  int remove(std::string_view name) override;
  bool setAttributes(std::string_view name, uint8_t attributes) override;
  bool rename(std::string_view from, std::string_view to) override;
  bool replace(std::string_view from, std::string_view to) override;
  int lastError(FileHandle handle) const override;
  bool lockDirectory() override;
  int majorVersion() const override { return 7; }

  // The host path a program name stands for: an existing entry matched exactly or, failing that,
  // case-insensitively, component by component; components that match nothing stay as written.
  std::string resolve(std::string_view name) const;

 private:
  struct OpenFile {
    int fd = -1;               // -1 marks a free slot
    uint32_t position = 0;     // where the next read or write starts
    bool writable = false;     // opened with write access
    std::byte* map = nullptr;  // shared mapping of the file's start, or nullptr
    size_t mapCapacity = 0;    // bytes of address space mapped (may exceed the file)
    uint64_t size = 0;         // logical file length as last known here
    uint64_t diskSize = 0;     // length on disk, all allocated; above size only while reserve()
                               // holds space ahead, which close() gives back
    uint64_t preallocated = 0; // end of the space preallocate() allocated past the length, which
                               // close() gives back where it was not written
    int lastError = 0;         // errno of the last failed call on this handle
  };

  OpenFile* lookup(FileHandle handle);
  const OpenFile* lookup(FileHandle handle) const;
  FileHandle adopt(int fd, bool writable);
  // Makes the mapping cover at least `bytes` of address space; false leaves the old mapping.
  bool mapAtLeast(OpenFile& file, uint64_t bytes);
  // Bytes that may be read through the mapping: below both the capacity and the known size.
  static uint64_t mappedValid(const OpenFile& file);
  // Counts bytes copied through mappings and unmaps their pages every so often, so that passes
  // over large files do not keep them resident in this process.
  void countMappedTraffic(uint64_t bytes);
  // Extends the file on disk to `end` bytes with allocated space; false (length unchanged) when
  // the disk is full.
  static bool allocateTo(OpenFile& file, uint64_t end);

  std::string base_;
  int directoryLock_ = -1;       // the base directory, flock()ed by lockDirectory(), or -1
  std::vector<OpenFile> files_;  // index = handle - kFirstHandle
  uint64_t mappedTraffic_ = 0;   // bytes copied through mappings since their pages were unmapped
  int lastOpenError_ = 0;        // errno of the last failed open() or create()
};

}  // namespace rozudida::platform
