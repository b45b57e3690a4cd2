// FileSystem on Linux: the old platform's file services over POSIX calls. Each method below says
// how it does what file_system.h asks.
//
// The code is in four files, along its seams: the calls by name (host_file_names.cpp), reading
// and its read-ahead (host_file_read_ahead.cpp), the mappings and their page clock
// (mapped_page_clock.h), and the rest, handles, writes, flushes and locks (host_file_system.cpp).
//
// Threads, beyond file_system.h's rule: the one thread of its own, the flusher's
// (background_flusher.h), touches only the descriptors handed to it, under the flusher's lock,
// never a handle's state; a guarded copy keeps its record per thread, so that copies may come
// from whichever thread makes the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/background_flusher.h"
#include "host/mapped_page_clock.h"
#include "platform/file_system.h"

namespace rozudida::platform {

class HostFileSystem final : public FileSystem {
 public:
  // How names find their entries.
  enum class Names : uint8_t {
    // As the old case-insensitive file system would (resolve()); '\' separates too. The program's.
    OldPlatform,
    // Each name as written, as Linux names files; '/' alone separates. For tools that take Linux
    // names (vorkgen). find() still matches its patterns as the old platform does.
    AsWritten,
  };

  // Relative names resolve against baseDirectory (the current directory by default).
  explicit HostFileSystem(std::string baseDirectory = ".", Names names = Names::OldPlatform);
  ~HostFileSystem() override;
  HostFileSystem(const HostFileSystem&) = delete;
  HostFileSystem& operator=(const HostFileSystem&) = delete;

  // Handles are small integers from 5 up, like the old platform's (0 to 4 were its standard
  // devices). "Deny read and write" (and the other deny modes) is an advisory flock() on the open
  // file description, so a second exclusive open of one file, in this process or another that
  // uses these locks, is refused; "deny none" and compatibility mode take no lock. A file opened
  // for writing is also mapped (MAP_SHARED), so that the per-record reads and writes of an index
  // cost a memcpy instead of a system call once the handle has written (see read() and write()).
  FileHandle open(std::string_view name, uint8_t mode) override;
  // A new file only (O_EXCL): a name that exists, also as a symbolic link, is refused, so that no
  // write ever lands in a file that a link or a second name led to. Rights it is given are set on
  // the new descriptor (fchown, then fchmod) before it returns, the file made with the owner's
  // bits alone until then.
  FileHandle create(std::string_view name, const NewFileRights& rights = {}) override;
  // Lists the new file's path for the signal handlers (temporary_files.h), with signals blocked;
  // remove() and replace() take it off again, rename() moves it, placeOnSignal() marks it.
  FileHandle createTemporary(std::string_view name, const NewFileRights& rights = {}) override;
  // Drops a flush of the handle still queued and waits for one that runs, so that no flush holds
  // a file open past its close (a deleted work file's space comes back at once), and gives back
  // the disk space reserved past the end that was not written.
  bool close(FileHandle handle) override;
  bool seek(FileHandle handle, uint32_t position) override;
  // Bytes read are this program's own from the moment they are read. Small reads from a handle
  // that has written nothing (the data files) are served from a private block the handle reads
  // ahead with pread, 64 KiB at a time when it reads on from where it stopped; a write through
  // any handle of this file system drops the blocks of the same file. Small reads of a handle
  // that has written copy from its mapping; large reads go to pread. Reads follow the file as it
  // is now, not as it was at open.
  int32_t read(FileHandle handle, std::span<std::byte> buffer) override;
  // Small writes within the file's length store through the mapping. Every copy through a
  // mapping is guarded (mapping_fault_guard.h): a page that another program cut off or that meets
  // an I/O error makes that read fall back to pread and that write fail (-1), and the handle gives
  // up its mapping; no signal reaches the program. Writes that extend the file go to pwrite, so
  // that no byte ever lands beyond the file's end. The mapping is coherent with read()/write() of
  // every process, and its resident pages are bounded (mapped_page_clock.h).
  int32_t write(FileHandle handle, std::span<const std::byte> bytes) override;
  // Pieces of a large write in one gathered call (as few as IOV_MAX allows), through no buffer of
  // their own; small ones as write() takes them.
  int32_t writePieces(FileHandle handle, std::span<const std::span<const std::byte>> pieces) override;
  // The file's length as it is now (fstat), not as it was at open.
  int64_t length(FileHandle handle) override;
  // Allocates disk space past the end without changing the length (FALLOC_FL_KEEP_SIZE), ahead in
  // chunks, because each allocation costs microseconds of file-system metadata; close() gives back
  // what was not written, and truncate() all of it. Whatever happens to the process, the length
  // of a file is what was written to it.
  bool reserve(FileHandle handle, uint32_t size) override;
  // As reserve(), of `size` bytes exactly.
  bool preallocate(FileHandle handle, uint32_t size) override;
  bool truncate(FileHandle handle, uint32_t length) override;
  // A failed flush, behind the writer or not, is sticky: every later flush() of that file, through
  // any handle of this file system, fails with it, as data that failed to reach the disk once may
  // be lost although a later flush succeeds.
  bool flush(FileHandle handle) override;
  // The whole fdatasync runs on the flusher's thread (background_flusher.h), over the handle's own
  // descriptor.
  bool startFlush(FileHandle handle) override;
  // The bytes appended to the file are written to the disk behind the handle's writes each
  // time the file has grown by 4 MiB, as a disk cache with write-behind would: the flush at the
  // end of a pass then waits for the last few MiB appended and the pages changed in place. Pages
  // before the appended bytes are left alone (not written, not unmapped), as the writer changes
  // them again soon (an index's nodes). These flushes run on the flusher's thread as startFlush()'s.
  bool flushBehindWrites(FileHandle handle) override;
  bool flushDirectory(std::string_view name) override;
  std::vector<DirEntry> find(std::string_view pattern, uint8_t attributes) override;
  int remove(std::string_view name) override;
  bool setAttributes(std::string_view name, uint8_t attributes) override;
  bool rename(std::string_view from, std::string_view to) override;
  // rename(2), which takes the name without touching what it named.
  bool replace(std::string_view from, std::string_view to) override;
  // link(2), which never takes a name that exists either.
  bool link(std::string_view from, std::string_view to) override;
  bool placeOnSignal(std::string_view temporary, std::string_view name) override;
  bool sameFile(std::string_view first, std::string_view second) override;
  bool fileIdentity(FileHandle handle, FileIdentity& identity) override;
  int nameIdentity(std::string_view name, FileIdentity& identity) override;
  int entryKind(std::string_view name, EntryKind& kind) override;
  int fileRights(FileHandle handle, FileRights& rights) override;
  // Kept for each handle, and for a failed close() in the closed handle's slot until the slot is
  // used again.
  int lastError(FileHandle handle) const override;
  int lastFindError() const override { return lastFindError_; }
  // An exclusive flock() on a descriptor of the base directory itself: no file is created, and
  // the lock goes with the descriptor when the process ends, however it ends.
  bool lockDirectory() override;
  bool directoryLocked() const override;
  int directoryWritable() override;
  int freeSpace(uint64_t& bytes) override;
  int majorVersion() const override { return 7; }

  // The host path a program name stands for, the way the old case-insensitive file system would
  // find it (file_system.h): an existing entry matched exactly or, failing that,
  // case-insensitively, component by component; components that match nothing stay as written.
  // With Names::AsWritten, the name as written, relative ones in the base directory.
  std::string resolve(std::string_view name) const;

 private:
  struct OpenFile {
    int fd = -1;            // -1 marks a free slot
    uint32_t position = 0;  // where the next read or write starts
    bool writable = false;  // opened with write access
    bool wrote = false;     // a write went through this handle: reads use the mapping
    uint64_t device = 0;    // the file's identity, to find the other handles of one file
    uint64_t inode = 0;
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

  // Whether `c` separates the components of a name.
  bool separates(char c) const { return c == '/' || (names_ == Names::OldPlatform && c == '\\'); }
  // A file's mode has no write permission bits: the old platform's read-only attribute.
  static bool isReadOnly(uint32_t mode) { return (mode & 0222) == 0; }
  // The host paths of a rename's or a replace's two names: false, lastOpenError_ set, when
  // either is empty or `from` names nothing.
  bool movedNames(std::string_view from, std::string_view to, std::string& source, std::string& target);
  // fchown() and fchmod() of a file just created, before anything is written to it: 0 or errno.
  static int giveRights(int fd, const NewFileRights& rights);
  OpenFile* lookup(FileHandle handle);
  const OpenFile* lookup(FileHandle handle) const;
  // The slot of files_ and clock_ that an open handle has.
  static size_t slotOf(FileHandle handle);
  FileHandle adopt(int fd, bool writable);
  // A small read of a handle that has not written, from its read-ahead block.
  int32_t readThroughBlock(OpenFile& file, std::span<std::byte> buffer);
  // pread until `buffer` is full or the file ends; the bytes read, or -1 (lastError set).
  static int64_t readAt(OpenFile& file, uint64_t offset, std::span<std::byte> buffer);
  // After a pwrite that reached a page of its own: maps that page writable through the mapping.
  void prefaultLastPage(size_t slot, const OpenFile& file, uint64_t start,
                        std::span<const std::byte> written);
  // Drops the read-ahead blocks of every handle of this file after a write to it.
  void forgetBlocksOf(const OpenFile& file);
  // The parts of write() and writePieces() around the transfer of `wanted` bytes at `start`.
  // beginWrite: false (lastError set) when the handle may not write there. allocateGapBefore:
  // false (lastError set) when the gap a write at `start` leaves could not be allocated (a full
  // disk: a write of nothing). endWrite: the file's position and length after `done` bytes, and
  // the flushes and the mapping that follow the file's growth.
  bool beginWrite(OpenFile& file, uint64_t start, uint64_t wanted);
  bool allocateGapBefore(OpenFile& file, uint64_t start);
  void endWrite(size_t slot, OpenFile& file, uint64_t start, uint64_t done);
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
  Names names_;
  int directoryLock_ = -1;                   // the base directory, flock()ed by lockDirectory(), or -1
  std::vector<OpenFile> files_;              // index = handle - kFirstHandle
  MappedPageClock clock_;                    // the mappings of files_, slot by slot
  BackgroundFlusher flusher_;                // runs the flushes of startFlush() and those behind writes
  std::vector<FlushFailure> flushFailures_;  // files a flush failed for; room for one more per open file
  // errno of the last open, create, remove, rename, replace, link or flushDirectory; 0 when it
  // succeeded
  int lastOpenError_ = 0;
  int lastFindError_ = 0;  // lastFindError()
};

}  // namespace rozudida::platform
