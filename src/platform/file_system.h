// The file services of the old platform, as the rest of the program sees them.
//
// The program was written for a case-insensitive file system with integer file handles, DOS open
// modes and file attributes. FileSystem gives exactly that on top of Linux (HostFileSystem) and is
// the seam where tests inject faults (tests/support/faulty_file_system.h). The engines take a
// FileSystem& so that they never reach the host directly.
//
// Names: '/' and '\' both separate components; each component is matched exactly first and
// otherwise case-insensitively against the directory's entries; a new file gets the name as
// written when nothing matches. Wildcards '*' and '?' are allowed in the last component of find().
//
// Positions are unsigned 32-bit byte offsets, as in the old platform.
//
// Threads. One FileSystem object serves one caller at a time: no two of its calls may overlap,
// and each call must happen before the next one (in the C++ sense) whichever threads make them.
// Within that rule any thread may make any call, on any handle: handles, positions and lastError()
// belong to the object, not to a thread. The program keeps to it by handing its file work from
// one thread to the next through a synchronisation: in the gathering of a sorted load into blocks
// only one task of each job touches the file, and the worker pool's run() orders what is done
// before and after it.
// Below, "before" a call means what happens before it; a method says when it starts work of its
// own that goes on past its return. An implementation may run such work on a thread of its own
// (HostFileSystem's flushes), invisible to the caller but for timing; it is done with a handle
// once close() of the handle returns, and with everything once the object is destroyed. Signal
// handlers never call a FileSystem.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rozudida::platform {

// A handle to an open file; kNoFile (-1) stands for "no file" and is what failed opens return.
using FileHandle = int16_t;
inline constexpr FileHandle kNoFile = -1;

// The DOS open-mode byte: access in bits 0-2, sharing in bits 4-6.
namespace open_mode {
inline constexpr uint8_t kRead = 0x00;
inline constexpr uint8_t kWrite = 0x01;
inline constexpr uint8_t kReadWrite = 0x02;
inline constexpr uint8_t kShareCompatibility = 0x00;  // the platform default: no lock taken here
inline constexpr uint8_t kShareDenyReadWrite = 0x10;  // exclusive: a second such open is refused
inline constexpr uint8_t kShareDenyWrite = 0x20;
inline constexpr uint8_t kShareDenyRead = 0x30;
inline constexpr uint8_t kShareDenyNone = 0x40;
inline constexpr uint8_t kAccessMask = 0x07;
inline constexpr uint8_t kShareMask = 0x70;
}  // namespace open_mode

// DOS attribute bits. Read-only maps to the absence of write permission bits; hidden and system
// have no Linux meaning and are never reported, but searches that ask for them still succeed.
namespace attribute {
inline constexpr uint8_t kReadOnly = 0x01;
inline constexpr uint8_t kHidden = 0x02;
inline constexpr uint8_t kSystem = 0x04;
inline constexpr uint8_t kDirectory = 0x10;
inline constexpr uint8_t kArchive = 0x20;
inline constexpr uint8_t kNormal = 0x00;
}  // namespace attribute

// One match of a directory search.
struct DirEntry {
  std::string name;            // the entry's name as stored on disk
  std::string path;            // the directory part of the pattern joined with name; usable for open()
  uint8_t attributes;          // attribute bits of the entry
  uint64_t size;               // length in bytes (0 for directories)
  bool leadsToNoFile = false;  // a symbolic link that leads nowhere (or to no file or directory):
                               // it takes its name and can be deleted, but there is nothing to open
};

// Which file an open handle or a name stands for: the same pair means the same file, whatever
// names it has or had.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// What a directory entry is, as the host keeps it.
enum class EntryKind : uint8_t {
  File,       // a regular file
  Link,       // a symbolic link, whatever it leads to
  Directory,  // a directory
  Other,      // a device, a FIFO or a socket: no file of the program's
};

// Who may use a file as the host keeps it: its permission bits and its group.
struct FileRights {
  uint32_t permissions = 0;  // the read, write and execute bits of owner, group and others (0640)
  uint32_t group = 0;        // the group's number
};

// The rights create() gives a new file before anything is written to it. Each part left empty is
// the host's default: the permissions 0666 less the umask, the group the host chooses.
struct NewFileRights {
  // Exactly these permission bits (the umask does not apply); a set-ID or sticky bit is not given.
  std::optional<uint32_t> permissions{};
  // This group, where the process may give it. Where it may not, the new file keeps the host's
  // group and the group bits of `permissions` are dropped, so that no other group gets them.
  std::optional<uint32_t> group{};
};

// For files that hold this program's own data while it works on them (work files): the owner
// may read and write them, no one else may use them.
inline constexpr uint32_t kOwnerReadWrite = 0600;
inline constexpr NewFileRights kOwnerOnlyRights{kOwnerReadWrite, std::nullopt};

class FileSystem {
 public:
  // After every other call; waits for any work the file system still runs of its own.
  virtual ~FileSystem() = default;

  // Opens an existing file with a DOS open mode. Refused (kNoFile) when the file is missing, is a
  // directory, is read-only and write access is asked, or when the sharing mode conflicts with an
  // exclusive open that is still open. The handle may be used from any thread, under the rule
  // above, until close().
  virtual FileHandle open(std::string_view name, uint8_t mode) = 0;

  // Creates a new file with normal attributes, open for reading and writing without sharing
  // restrictions, with `rights` given to it before the call returns. Refused when an entry of that
  // name exists (a file, a directory, also a symbolic link that leads nowhere), or a directory
  // component is missing: what is written then always lands in a file of this program's own,
  // never in one that a name led to. When the rights cannot be given, the new file is removed
  // again and the create fails with the reason (lastError(kNoFile)).
  virtual FileHandle create(std::string_view name, const NewFileRights& rights = {}) = 0;

  // create() for a file of this process's own use only (a work file, an output before it takes its
  // name): until remove() deletes it or replace() puts it in place, it is removed should the process
  // die by a signal it catches, however soon that comes (temporary_files.h). A rename() keeps it
  // such a file under its new name. A file system whose files need no such care just creates it.
  // The signal handler may run on any thread at any moment: the list it reads is changed only with
  // signals blocked, by these calls.
  virtual FileHandle createTemporary(std::string_view name, const NewFileRights& rights = {}) {
    return create(name, rights);
  }

  // For a file made by createTemporary() that is complete and may take the name `name`: should the
  // process die by a signal it catches after this call, the file is put on stable storage and
  // renamed over `name`, the directory flushed after, where it would otherwise be removed (it is
  // removed all the same when that flush fails, or when a flush of any file of this process has
  // failed). One
  // such file at a time: a later call takes the place of an earlier one. remove() and replace()
  // end it, as they end the file's being temporary. False when it is not arranged (the file is
  // then removed as before); a file system whose files need no such care does nothing.
  virtual bool placeOnSignal(std::string_view /*temporary*/, std::string_view /*name*/) { return false; }

  // Closes a handle. False for kNoFile, an unknown handle or a refusal of the host. When it
  // returns, nothing the file system started for the handle (startFlush(), flushBehindWrites())
  // still runs or holds the file open: a flush still waiting is dropped, one that runs is waited
  // for. The handle's number may then be given to a later open or create.
  virtual bool close(FileHandle handle) = 0;

  // Sets the position of the next read or write, from the start of the file.
  virtual bool seek(FileHandle handle, uint32_t position) = 0;

  // Reads up to buffer.size() bytes at the position and advances it. Returns the bytes read
  // (0 at the end of the file), or -1 on failure. It sees every write made before it through this
  // object, through any handle of the file; what other processes write, as the host shows it.
  virtual int32_t read(FileHandle handle, std::span<std::byte> buffer) = 0;

  // Writes the bytes at the position and advances it. Returns the bytes stored: fewer than asked
  // when the disk is full, as the old platform did; -1 on any other failure. The bytes are the
  // file's on return (every later read and length() of any handle sees them); on stable storage
  // once a later flush() of the file succeeds.
  virtual int32_t write(FileHandle handle, std::span<const std::byte> bytes) = 0;
  // write() of the pieces laid end to end, from the position: the bytes stored in all, fewer when
  // the disk is full, -1 on any other failure. A host may take them in one call (the node cache's
  // runs of nodes that lie apart in memory); here each piece is a write() of its own, so that a
  // file system that overrides write() alone sees every byte go through it.
  virtual int32_t writePieces(FileHandle handle, std::span<const std::span<const std::byte>> pieces) {
    int64_t stored = 0;
    for (const std::span<const std::byte> piece : pieces) {
      const int32_t put = write(handle, piece);
      if (put < 0) {
        return -1;
      }
      stored += put;
      if (static_cast<size_t>(put) < piece.size() || stored >= INT32_MAX) {
        break;
      }
    }
    return static_cast<int32_t>(stored < INT32_MAX ? stored : INT32_MAX);
  }

  // The file's length in bytes as it is now, or -1 on failure.
  virtual int64_t length(FileHandle handle) = 0;

  // Allocates disk space for the file up to `size` bytes, so that later writes below that size
  // cannot fail for want of space. The length does not change: it is always what was written, so
  // that a process that dies leaves no tail of unwritten bytes. False when the disk is full or the
  // host refuses.
  virtual bool reserve(FileHandle handle, uint32_t size) = 0;

  // Allocates disk space for the file up to `size` bytes without changing its length: a hint from
  // a writer that knows how long the file will grow, so that extending it costs less. False when
  // it was not done; writing works the same either way.
  virtual bool preallocate(FileHandle /*handle*/, uint32_t /*size*/) { return false; }

  // Cuts the file to `length` bytes, dropping what lies beyond (the tail a failed write left) and
  // the disk space reserved past it. Refused when the file is shorter, the handle was not opened
  // for writing, or the host refuses.
  virtual bool truncate(FileHandle /*handle*/, uint32_t /*length*/) { return false; }

  // Puts the file's data on stable storage, so that it survives a crash of the machine: on true,
  // every byte written to the file before it, through any handle, is there. It waits for the
  // flushes started for the handle (startFlush(), flushBehindWrites()), and reports their failure.
  // False when the host reports a failure; once a flush of a file failed, every later flush of it
  // fails too (through any handle), as the data that did not reach the disk may be lost although
  // a later flush succeeds. A file system with no stable storage has nothing to do.
  virtual bool flush(FileHandle /*handle*/) { return true; }

  // Starts writing the file's data back to stable storage without waiting for it, so that a later
  // flush() has less left to wait for: the work goes on past the return (on another thread),
  // covers at least what was written before it, and is over when the next flush() or close() of
  // the handle returns. Only a hint: false when the host refused; flush() alone says whether the
  // data is on stable storage.
  virtual bool startFlush(FileHandle /*handle*/) { return true; }

  // Asks that the file's data be flushed behind this handle's writes while it grows (an index
  // written node by node, or many nodes a write), every few MiB, as a disk cache with write-behind would: the
  // flush at the end of a pass then has little left to wait for. Each such flush starts within a
  // write() and goes on past it as startFlush() does. Only a hint, for this handle alone and until
  // its close; it changes nothing the program reads or stores, and a failure of such a flush is
  // the failure of the next flush() of the handle. False when it will not be done.
  virtual bool flushBehindWrites(FileHandle /*handle*/) { return false; }

  // Puts the directory that holds `name` on stable storage, so that a file created or renamed into
  // it survives a crash of the machine. Same default.
  virtual bool flushDirectory(std::string_view /*name*/) { return true; }

  // Directory search. `pattern` may hold '*' and '?' in its last component. Normal and read-only
  // files always match; directories only when `attributes` has kDirectory. Nothing found, a
  // missing directory or an empty pattern give an empty list.
  virtual std::vector<DirEntry> find(std::string_view pattern, uint8_t attributes) = 0;

  // Deletes one file (no wildcards). Returns 0, or a DOS error code: 2 file not found,
  // 3 path not found, 5 access denied (read-only or a directory).
  virtual int remove(std::string_view name) = 0;

  // Sets the attributes of a file; only kReadOnly has an effect. False when it does not exist.
  virtual bool setAttributes(std::string_view name, uint8_t attributes) = 0;

  // Renames a file. Refused when the target exists or the source is missing.
  virtual bool rename(std::string_view from, std::string_view to) = 0;

  // Renames a file over `to` in one step: `to` names either what it named before or the file
  // `from`, at every moment, and what `to` named before (a file, a link) is not changed, only its
  // name is taken. Refused when the source is missing or `to` is a directory or a read-only file.
  virtual bool replace(std::string_view from, std::string_view to) = 0;

  // Gives the file that `from` names a second name, `to` (a hard link): both names stand for the
  // one file, its bytes and its rights, until one of them is removed, and neither is written.
  // A symbolic link `from` is linked itself, not what it leads to, as rename() would move it.
  // Refused when `to` exists (a file, a directory, also a symbolic link that leads nowhere), `from`
  // is missing or a directory, or the host refuses (another file system, too many links, no links
  // there at all); lastError(kNoFile) then says why. The new name survives a crash of the machine
  // once a later flushDirectory(to) succeeds. A file system without links refuses every link (the
  // default).
  virtual bool link(std::string_view /*from*/, std::string_view /*to*/) { return false; }

  // The file a handle has open; false when the handle is unknown or the file system cannot tell
  // (the default: such a file system has no names that could come to stand for other files).
  virtual bool fileIdentity(FileHandle /*handle*/, FileIdentity& /*identity*/) { return false; }

  // The file the entry `name` stands for now (a symbolic link is itself, not what it leads to):
  // 0, or the errno why there is none (ENOENT when nothing has the name); ENOSYS when the file
  // system cannot tell.
  virtual int nameIdentity(std::string_view /*name*/, FileIdentity& /*identity*/) { return ENOSYS; }

  // What the entry `name` is (a symbolic link is itself, not what it leads to): 0 with `kind`
  // set, or the errno why it cannot be had (ENOENT when nothing has the name); ENOSYS when the
  // file system cannot tell.
  virtual int entryKind(std::string_view /*name*/, EntryKind& /*kind*/) { return ENOSYS; }

  // The rights of the file a handle has open: 0, or the errno why they cannot be had; ENOSYS when
  // the file system keeps none.
  virtual int fileRights(FileHandle /*handle*/, FileRights& /*rights*/) { return ENOSYS; }

  // The system's error number (errno) of the last call on this handle that failed (a close that
  // failed included: its errno stays with the number until the number is given to another file),
  // or, for kNoFile, of the last open, create, remove, rename, replace, link or flushDirectory when
  // it failed (0 once one succeeds, so that an old error never passes for the reason of a later
  // failure); 0 when there is none or it is not known. For messages meant for people. "Last" is in the order
  // of the calls on this object, whichever threads made them.
  virtual int lastError(FileHandle /*handle*/) const { return 0; }

  // The errno of a call of the last find() that failed for another reason than a name that is not
  // there, so that the search may have missed a match (a directory that cannot be read, an entry
  // whose status cannot be had), whatever it found; 0 when none failed or it is not known. Apart
  // from lastError(), which a search made to look into a failure leaves as it was.
  virtual int lastFindError() const { return 0; }

  // True when both names lead to one file: the same device and inode, whatever names, links or
  // directories lead there. False when either cannot be found, or the file system cannot tell.
  virtual bool sameFile(std::string_view /*first*/, std::string_view /*second*/) { return false; }

  // Claims the directory that relative names resolve in for this run: an advisory lock, held
  // until the file system is destroyed or the process ends, that creates no file. False when
  // another run holds it. A file system no other process shares has nothing to claim. The lock
  // belongs to the process, not to the calling thread.
  virtual bool lockDirectory() { return true; }

  // After lockDirectory() gave true: whether a lock is held, false when the directory could not
  // be locked (it cannot be read, or its file system cannot lock) and other runs are not kept out.
  virtual bool directoryLocked() const { return true; }

  // Whether this process may make and remove entries in the directory that relative names
  // resolve in (write and search permission, on a file system not mounted read-only): 0, or the
  // errno why not. Creates nothing. A file system that cannot tell answers 0, and its creates
  // say it later.
  virtual int directoryWritable() { return 0; }

  // The bytes this process may still write on the file system of that directory, as the host
  // counts them for an unprivileged writer: 0 with `bytes` set, or the errno why they cannot be
  // had; ENOSYS when the file system does not count.
  virtual int freeSpace(uint64_t& /*bytes*/) { return ENOSYS; }

  // The major version of the operating system the program believes it runs on, by the old
  // platform's name for it. What it means here: from 3 on the file system has sharing modes, and
  // the index engine opens an index sharing it with other programs; the host answers 7.
  virtual int majorVersion() const = 0;
};

}  // namespace rozudida::platform
