// FileSystem on Linux: the old platform's file services over POSIX calls.
//
// - Names resolve the way the old case-insensitive file system would (see file_system.h).
// - Handles are small integers from 5 up, like the old platform's (0 to 4 were its standard devices).
// - "Deny read and write" (and the other deny modes) is an advisory flock() on the open file
//   description, so a second exclusive open of one file, in this process or another that uses these
//   locks, is refused. "Deny none" and compatibility mode take no lock.
// - Bytes read are this program's own from the moment they are read. Small reads from a handle
//   that has written nothing (the data files) are served from a private block the handle reads
//   ahead with pread, 64 KiB at a time when it reads on from where it stopped; a write through
//   any handle of this file system drops the blocks of the same file. Large reads go to pread.
// - Files opened for writing are also mapped (MAP_SHARED), so that the per-record reads and
//   writes of an index cost a memcpy instead of a system call once the handle has written. Every
//   copy through a mapping is guarded (mapping_fault_guard.h): a page that another program cut
//   off or that meets an I/O error makes that read fall back to pread and that write fail (-1),
//   and the handle gives up its mapping; no signal reaches the program. Writes that extend the
//   file go to pwrite, so that no byte ever lands beyond the file's end. The mapping is coherent
//   with read()/write() of every process. At most 40 MiB of the mappings' pages stay mapped in
//   this process (counted in the 64 KiB the host maps around each fault); past that, those used
//   least recently are given back (a clock), so the resident memory stays bounded while the pages
//   read again soon (an index's nodes, in whatever order its keys come) stay.
// - A handle that asks for it (flushBehindWrites(), the index) has the bytes appended to its file
//   written to the disk behind its small writes each time the file has grown by 8 MiB, as a disk
//   cache with write-behind would: the flush at the end of a pass then waits for the last few MiB
//   appended and the pages changed in place. Pages before the appended bytes are left alone (not
//   written, not unmapped), as the writer changes them again soon (an index's nodes). These
//   flushes and those of startFlush() run on one background thread (background_flusher.h) over
//   the handle's own descriptor; close() drops a flush still queued and waits for one that runs,
//   so that no flush holds a file open past its close (a deleted work file's space comes back at
//   once).
// - A failed flush, behind the writer or not, is sticky: every later flush() of that file, through
//   any handle of this file system, fails with it, as data that failed to reach the disk once may
//   be lost although a later flush succeeds.
// - length() and reads follow the file as it is now, not as it was at open.
// - reserve() and preallocate() allocate disk space past the end without changing the length
//   (FALLOC_FL_KEEP_SIZE), reserve() ahead in chunks, because each allocation costs microseconds
//   of file-system metadata; close() gives back what was not written, and truncate() all of it.
//   Whatever happens to the process, the length of a file is what was written to it.
// - createTemporary() lists the new file's path for the signal handlers (temporary_files.h);
//   remove() and replace() take it off again, rename() moves it, placeOnSignal() marks it as the
//   file the handlers name rather than remove, each with signals blocked.
// - create() makes a new file only (O_EXCL): a name that exists, also as a symbolic link, is
//   refused, so that no write ever lands in a file that a link or a second name led to. Rights it
//   is given are set on the new descriptor (fchown, then fchmod) before it returns, the file made
//   with the owner's bits alone until then. replace() is rename(2), which takes the name without
//   touching what it named; link() is link(2), which never takes a name that exists either.
// - lastError() keeps the errno of the last failure of each handle, and of a failed close() in
//   the closed handle's slot until the slot is used again.
// - Threads, beyond file_system.h's rule: the one thread of its own, the flusher's, touches only
//   the descriptors handed to it, under the flusher's lock, never a handle's state; a guarded copy
//   keeps its record per thread, so that copies may come from whichever thread makes the call.
// - lockDirectory() is an exclusive flock() on a descriptor of the base directory itself: no file
//   is created, and the lock goes with the descriptor when the process ends, however it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/background_flusher.h"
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
  FileHandle create(std::string_view name, const NewFileRights& rights = {}) override;
  FileHandle createTemporary(std::string_view name, const NewFileRights& rights = {}) override;
  bool close(FileHandle handle) override;
  bool seek(FileHandle handle, uint32_t position) override;
  int32_t read(FileHandle handle, std::span<std::byte> buffer) override;
  int32_t write(FileHandle handle, std::span<const std::byte> bytes) override;
  int64_t length(FileHandle handle) override;
  bool reserve(FileHandle handle, uint32_t size) override;
  bool preallocate(FileHandle handle, uint32_t size) override;
  bool truncate(FileHandle handle, uint32_t length) override;
  bool flush(FileHandle handle) override;
  bool startFlush(FileHandle handle) override;
  bool flushBehindWrites(FileHandle handle) override;
  bool flushDirectory(std::string_view name) override;
  std::vector<DirEntry> find(std::string_view pattern, uint8_t attributes) override;
  int remove(std::string_view name) override;
  bool setAttributes(std::string_view name, uint8_t attributes) override;
  bool rename(std::string_view from, std::string_view to) override;
  bool replace(std::string_view from, std::string_view to) override;
  bool link(std::string_view from, std::string_view to) override;
  bool placeOnSignal(std::string_view temporary, std::string_view name) override;
  bool sameFile(std::string_view first, std::string_view second) override;
  bool fileIdentity(FileHandle handle, FileIdentity& identity) override;
  int nameIdentity(std::string_view name, FileIdentity& identity) override;
  int fileRights(FileHandle handle, FileRights& rights) override;
  int lastError(FileHandle handle) const override;
  int lastFindError() const override { return lastFindError_; }
  bool lockDirectory() override;
  bool directoryLocked() const override;
  int directoryWritable() override;
  int freeSpace(uint64_t& bytes) override;
  int majorVersion() const override { return 7; }

  // The host path a program name stands for: an existing entry matched exactly or, failing that,
  // case-insensitively, component by component; components that match nothing stay as written.
  std::string resolve(std::string_view name) const;

 private:
  // What the clock knows of 64 consecutive granules of a mapped file, a bit each.
  struct GranuleBits {
    uint64_t resident = 0;    // copies through the mapping touched it since it was last given back
    uint64_t referenced = 0;  // used since the clock hand last passed it
  };
  struct OpenFile {
    int fd = -1;            // -1 marks a free slot
    uint32_t position = 0;  // where the next read or write starts
    bool writable = false;  // opened with write access
    bool wrote = false;     // a write went through this handle: reads use the mapping
    uint64_t device = 0;    // the file's identity, to find the other handles of one file
    uint64_t inode = 0;
    std::byte* map = nullptr;            // shared mapping of the file's start, or nullptr
    size_t mapCapacity = 0;              // bytes of address space mapped (may exceed the file)
    std::vector<GranuleBits> granules;   // 64 granules of 64 KiB of the file a word
    uint64_t residentGranules = 0;       // resident bits set in `granules`
    uint64_t size = 0;                   // file length as last known here
    uint64_t allocated = 0;              // end of the disk space allocated past the length, which close()
                                         // gives back where it was not written
    std::unique_ptr<std::byte[]> block;  // bytes read ahead for small reads, or nullptr
    uint64_t blockStart = 0;             // file offset of block[0]
    size_t blockLength = 0;              // valid bytes in block; 0: none
    uint64_t readEnd = 0;                // where the last read ended: a read from there reads on ahead
    int lastError = 0;                   // errno of the last failed call on this handle
    bool flushBehind = false;            // flushBehindWrites() asked for flushes behind this handle's writes
    uint64_t flushedBehind = 0;          // the size when this handle last started a flush behind its writes
  };

  // fchown() and fchmod() of a file just created, before anything is written to it: 0 or errno.
  static int giveRights(int fd, const NewFileRights& rights);
  OpenFile* lookup(FileHandle handle);
  const OpenFile* lookup(FileHandle handle) const;
  FileHandle adopt(int fd, bool writable);
  // Makes the mapping cover at least `bytes` of address space; false leaves the old mapping.
  bool mapAtLeast(OpenFile& file, uint64_t bytes);
  // Gives up the mapping after a fault; the handle goes on with pread and pwrite.
  void dropMapping(OpenFile& file);
  // A small read of a handle that has not written, from its read-ahead block.
  int32_t readThroughBlock(OpenFile& file, std::span<std::byte> buffer);
  // pread until `buffer` is full or the file ends; the bytes read, or -1 (lastError set).
  static int64_t readAt(OpenFile& file, uint64_t offset, std::span<std::byte> buffer);
  // After a pwrite that reached a page of its own: maps that page writable through the mapping.
  void prefaultLastPage(OpenFile& file, uint64_t start, std::span<const std::byte> written);
  // Drops the read-ahead blocks of every handle of this file after a write to it.
  void forgetBlocksOf(const OpenFile& file);
  // Notes the granules a copy through the mapping used, and gives back the pages used least
  // recently once the resident ones pass the bound, so that passes over large files do not keep
  // them resident in this process, while the pages used again and again stay.
  void countMappedTouch(OpenFile& file, uint64_t offset, uint64_t bytes);
  // The part of countMappedTouch() for granules that may not be resident yet.
  void countFreshTouch(OpenFile& file, uint64_t firstGranule, uint64_t lastGranule);
  // The clock: gives back granules not used since the hand last passed them, and takes their
  // second chance from those that were, until an eighth of the bound is free.
  void giveBackColdPages();
  // Gives back every resident page of the file's mapping (they stay in the page cache).
  void giveBackPages(OpenFile& file);
  // Gives back the pages of the granules that bytes [from, to) of the file touch.
  void giveBackRange(OpenFile& file, uint64_t from, uint64_t to);
  // Allocates disk space past the length up to `end` bytes; false (nothing kept) when the disk
  // is full.
  static bool allocatePast(OpenFile& file, uint64_t end);
  // The errno of the first failed flush of the file, or 0.
  int flushFailureOf(const OpenFile& file) const;

  struct FlushFailure {
    uint64_t device;  // the file's identity
    uint64_t inode;
    int error;  // errno of the flush that failed
  };

  std::string base_;
  int directoryLock_ = -1;                   // the base directory, flock()ed by lockDirectory(), or -1
  std::vector<OpenFile> files_;              // index = handle - kFirstHandle
  BackgroundFlusher flusher_;                // runs the flushes of startFlush() and those behind writes
  std::vector<FlushFailure> flushFailures_;  // files a flush failed for; room for one more per open file
  uint64_t residentGranules_ = 0;            // the files' residentGranules added up
  size_t clockFile_ = 0;                     // where the clock hand stands: a slot of files_ ...
  uint64_t clockGranule_ = 0;                // ... and a granule of its file
  // errno of the last open, create, remove, rename, replace, link or flushDirectory; 0 when it
  // succeeded
  int lastOpenError_ = 0;
  int lastFindError_ = 0;  // lastFindError()
};

}  // namespace rozudida::platform
