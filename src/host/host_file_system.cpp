#include "host/host_file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "host/mapping_fault_guard.h"
#include "host/temporary_files.h"
#include "host/thread_signal_mask.h"
#include "platform/memory_shortage.h"

namespace rozudida::platform {
namespace {

constexpr FileHandle kFirstHandle = 5;
constexpr size_t kMaxHandles = 4000;
// Address space reserved beyond a writable file's end, so that a growing index file rarely needs
// its mapping moved. Reserving address space costs nothing until pages are touched.
constexpr uint64_t kMinWritableMapping = uint64_t{64} << 20;
// Reads at least this large go to pread even where the file is mapped: one call is nothing beside
// the copy, and the pages never become this process's resident memory. The mapping and the
// read-ahead blocks are for the many small reads and writes of records and index nodes.
constexpr uint64_t kLargeTransfer = uint64_t{64} << 10;
// Disk space reserved ahead of a growing file at the least: 1 MiB holds about 1,300 index nodes.
constexpr uint64_t kReserveChunk = uint64_t{1} << 20;
// A file that asked for it (an index) has what it appended written behind the writer each time it
// has grown by this much, by small writes or by large ones (its cache's runs of nodes): a flush
// waits in proportion to the bytes written since the last one, so the flush that ends a pass then
// finds a few MiB of appended bytes left at most, besides the pages changed in place.
constexpr uint64_t kWriteBehindStep = uint64_t{4} << 20;

uint64_t pageSize() { return static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)); }

uint64_t roundDownToPages(uint64_t bytes) { return bytes / pageSize() * pageSize(); }

}  // namespace

HostFileSystem::HostFileSystem(std::string baseDirectory, Names names)
    : base_(std::move(baseDirectory)), names_(names) {}

HostFileSystem::~HostFileSystem() {
  for (size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].fd >= 0) {
      close(static_cast<FileHandle>(kFirstHandle + i));
    }
  }
  if (directoryLock_ >= 0) {
    ::close(directoryLock_);
  }
}

HostFileSystem::OpenFile* HostFileSystem::lookup(FileHandle handle) {
  return const_cast<OpenFile*>(std::as_const(*this).lookup(handle));
}

const HostFileSystem::OpenFile* HostFileSystem::lookup(FileHandle handle) const {
  if (handle < kFirstHandle) {
    return nullptr;
  }
  const size_t index = static_cast<size_t>(handle - kFirstHandle);
  if (index >= files_.size() || files_[index].fd < 0) {
    return nullptr;
  }
  return &files_[index];
}

size_t HostFileSystem::slotOf(FileHandle handle) { return static_cast<size_t>(handle - kFirstHandle); }

int HostFileSystem::lastError(FileHandle handle) const {
  if (handle == kNoFile) {
    return lastOpenError_;
  }
  // A closed handle's slot keeps the errno of a close that failed until the number is given again.
  const size_t index = static_cast<size_t>(handle - kFirstHandle);
  return handle < kFirstHandle || index >= files_.size() ? 0 : files_[index].lastError;
}

FileHandle HostFileSystem::adopt(int fd, bool writable) {
  size_t index = 0;
  while (index < files_.size() && files_[index].fd >= 0) {
    ++index;
  }
  if (index == kMaxHandles) {
    ::close(fd);
    lastOpenError_ = EMFILE;
    return kNoFile;
  }
  // Room for a flush failure of every open file is made here, where a shortage fails the open:
  // flush() records one without allocating, so its failure is always a status.
  if (!ranWithoutShortage([this, index] {
        if (index == files_.size()) {
          files_.emplace_back();
        }
        clock_.addSlots(files_.size());
        flushFailures_.reserve(flushFailures_.size() + files_.size());
      })) {
    ::close(fd);
    lastOpenError_ = ENOMEM;
    return kNoFile;
  }
  OpenFile& file = files_[index];
  file = OpenFile{};
  file.fd = fd;
  file.writable = writable;
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    file.size = static_cast<uint64_t>(st.st_size);
    file.device = static_cast<uint64_t>(st.st_dev);
    file.inode = static_cast<uint64_t>(st.st_ino);
  }
  // Best effort: a file that cannot be mapped is still served by pread/pwrite. A write-only
  // descriptor cannot back a mapping; mmap() refuses it.
  if (writable && clock_.mapAtLeast(index, fd, std::max(file.size * 2, kMinWritableMapping))) {
    installMappingFaultGuard();
  }
  lastOpenError_ = 0;  // an error of an earlier open is no reason for a later failure
  return static_cast<FileHandle>(kFirstHandle + index);
}

FileHandle HostFileSystem::open(std::string_view name, uint8_t mode) {
  if (name.empty()) {
    lastOpenError_ = ENOENT;
    return kNoFile;
  }
  const std::string path = resolve(name);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    lastOpenError_ = errno;
    return kNoFile;
  }
  if (!S_ISREG(st.st_mode)) {
    lastOpenError_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return kNoFile;
  }
  const uint8_t access = mode & open_mode::kAccessMask;
  int flags = O_CLOEXEC;
  switch (access) {
    case open_mode::kRead: flags |= O_RDONLY; break;
    case open_mode::kWrite: flags |= O_WRONLY; break;
    case open_mode::kReadWrite: flags |= O_RDWR; break;
    default: lastOpenError_ = EINVAL; return kNoFile;
  }
  const bool writable = access != open_mode::kRead;
  // Root may write anything; the old platform's read-only attribute refused it for everyone.
  if (writable && isReadOnly(st.st_mode)) {
    lastOpenError_ = EACCES;
    return kNoFile;
  }
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    lastOpenError_ = errno;
    return kNoFile;
  }
  const uint8_t share = mode & open_mode::kShareMask;
  if (share == open_mode::kShareDenyReadWrite || share == open_mode::kShareDenyWrite ||
      share == open_mode::kShareDenyRead) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      lastOpenError_ = errno;
      ::close(fd);
      return kNoFile;
    }
  }
  // A write-only descriptor cannot back a mapping; mmap() refuses it and pwrite serves it.
  return adopt(fd, writable);
}

FileHandle HostFileSystem::create(std::string_view name, const NewFileRights& rights) {
  if (name.empty()) {
    lastOpenError_ = ENOENT;
    return kNoFile;
  }
  const std::string path = resolve(name);
  // O_EXCL also refuses a symbolic link, dangling or not: the new file is always this one's own.
  // Given rights start from the owner's alone, so that the file is never open to more than asked.
  const mode_t initial = rights.permissions ? S_IRUSR | S_IWUSR : 0666;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, initial);
  if (fd < 0) {
    lastOpenError_ = errno;
    return kNoFile;
  }
  if (const int error = giveRights(fd, rights); error != 0) {
    // Nothing was written to it yet, and the name was free a moment ago: it is this call's own.
    ::close(fd);
    ::unlink(path.c_str());
    lastOpenError_ = error;
    return kNoFile;
  }
  return adopt(fd, true);
}

int HostFileSystem::giveRights(int fd, const NewFileRights& rights) {
  mode_t permissions = rights.permissions.value_or(0);
  if (rights.group && ::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(*rights.group)) != 0) {
    // A process may give a file only a group it belongs to (root any), and only one with a
    // number in its user namespace (EINVAL). The file then keeps the host's group, which the
    // group bits were not meant for.
    if (errno != EPERM && errno != EINVAL) {
      return errno;
    }
    permissions &= ~static_cast<mode_t>(S_IRWXG);
  }
  if (rights.permissions && ::fchmod(fd, permissions & (S_IRWXU | S_IRWXG | S_IRWXO)) != 0) {
    return errno;
  }
  return 0;
}

FileHandle HostFileSystem::createTemporary(std::string_view name, const NewFileRights& rights) {
  const std::string path = resolve(name);
  // Listed only once it is this one's own (O_EXCL), and in the same breath: a signal handled in
  // between would otherwise leave it, or remove a file of the same name that is not.
  const ThreadSignalMask noSignals;
  const FileHandle handle = create(name, rights);
  if (handle != kNoFile && !listTemporaryFile(path)) {
    // A file no signal would remove is not made.
    (void)close(handle);
    ::unlink(path.c_str());
    lastOpenError_ = EMFILE;
    return kNoFile;
  }
  return handle;
}

bool HostFileSystem::close(FileHandle handle) {
  OpenFile* file = lookup(handle);
  if (file == nullptr) {
    return false;
  }
  flusher_.forget(file->fd);
  clock_.drop(slotOf(handle));
  int error = 0;
  if (file->allocated > file->size) {
    // Gives back the space allocated past the end that was not written. The length is taken
    // afresh: cutting to what this handle knew would cut what another one wrote after it.
    struct stat st;
    if (::fstat(file->fd, &st) == 0 && ::ftruncate(file->fd, st.st_size) != 0) {
      error = errno;
    }
  }
  if (::close(file->fd) != 0 && error == 0) {
    error = errno;
  }
  *file = OpenFile{};
  file->lastError = error;
  return error == 0;
}

bool HostFileSystem::seek(FileHandle handle, uint32_t position) {
  OpenFile* file = lookup(handle);
  if (file == nullptr) {
    return false;
  }
  file->position = position;
  return true;
}

int32_t HostFileSystem::read(FileHandle handle, std::span<std::byte> buffer) {
  OpenFile* file = lookup(handle);
  if (file == nullptr) {
    return -1;
  }
  const uint64_t start = file->position;
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(buffer.size(), INT32_MAX));
  buffer = buffer.first(wanted);
  if (wanted < kLargeTransfer) {
    if (!file->wrote) {
      return readThroughBlock(*file, buffer);
    }
    const MappedPageClock::Mapping& mapping = clock_[slotOf(handle)];
    if (mapping.map != nullptr && start + wanted <= std::min<uint64_t>(mapping.capacity, file->size)) {
      if (guardedCopy(buffer.data(), mapping.map + start, wanted)) {
        file->position = static_cast<uint32_t>(start + wanted);
        clock_.touch(slotOf(handle), start, wanted);
        return static_cast<int32_t>(wanted);
      }
      // The file lost that page (cut by another program) or it could not be read: pread tells
      // which, as if the file had never been mapped.
      clock_.drop(slotOf(handle));
    }
  }
  const int64_t got = readAt(*file, start, buffer);
  if (got < 0) {
    return -1;
  }
  file->position = static_cast<uint32_t>(start + static_cast<uint64_t>(got));
  file->readEnd = file->position;
  return static_cast<int32_t>(got);
}

bool HostFileSystem::beginWrite(OpenFile& file, uint64_t start, uint64_t wanted) {
  if (!file.writable || start + wanted > UINT32_MAX + uint64_t{1}) {
    file.lastError = !file.writable ? EBADF : EFBIG;
    return false;
  }
  file.wrote = true;
  forgetBlocksOf(file);
  return true;
}

bool HostFileSystem::allocateGapBefore(OpenFile& file, uint64_t start) {
  // A write beyond the end first allocates the gap it leaves, so that the bytes of the gap are
  // backed like the others and a full disk shows here, as a write of nothing.
  if (start > file.size) {
    const int refused =
        ::posix_fallocate(file.fd, static_cast<off_t>(file.size), static_cast<off_t>(start - file.size));
    if (refused != 0) {
      file.lastError = refused;
      return false;
    }
    file.size = start;
  }
  return true;
}

void HostFileSystem::endWrite(size_t slot, OpenFile& file, uint64_t start, uint64_t done) {
  file.position = static_cast<uint32_t>(start + done);
  file.size = std::max(file.size, start + done);
  if (file.flushBehind && file.size >= file.flushedBehind + kWriteBehindStep && !flusher_.busy(file.fd)) {
    // Only the bytes appended since the last flush are written behind: the pages written at
    // random positions before them (the nodes an insertion changes) stay dirty and mapped for the
    // flush at the end, instead of being written and faulted in again at every step. The pages of
    // the range go first: the flush would otherwise write-protect each one it writes in this
    // process's page tables, at the cost of an interrupt of this thread per page. Best effort,
    // like startFlush(); the next write tries again when the host refused.
    clock_.giveBackRange(slot, file.flushedBehind, file.size);
    if (flusher_.startRange(file.fd, file.flushedBehind, file.size - file.flushedBehind)) {
      file.flushedBehind = file.size;
    }
  }
  const MappedPageClock::Mapping& mapping = clock_[slot];
  if (mapping.map != nullptr && file.size > mapping.capacity) {
    clock_.mapAtLeast(slot, file.fd, file.size * 2);  // best effort: without it, pread and pwrite serve
  }
}

int32_t HostFileSystem::write(FileHandle handle, std::span<const std::byte> bytes) {
  OpenFile* file = lookup(handle);
  if (file == nullptr) {
    return -1;
  }
  const uint64_t start = file->position;
  const uint64_t wanted = std::min<uint64_t>(bytes.size(), INT32_MAX);
  if (!beginWrite(*file, start, wanted)) {
    return -1;
  }
  // Through the mapping only bytes the file has: a store beyond its end would never reach it.
  const size_t slot = slotOf(handle);
  const MappedPageClock::Mapping& mapping = clock_[slot];
  if (wanted < kLargeTransfer && mapping.map != nullptr &&
      start + wanted <= std::min<uint64_t>(mapping.capacity, file->size)) {
    if (!guardedCopy(mapping.map + start, bytes.data(), wanted)) {
      // The page is gone (another program cut the file) or cannot be stored (an I/O error, a
      // full disk under a hole): the write fails, and so may what is built on it.
      clock_.drop(slot);
      file->lastError = EIO;
      return -1;
    }
    file->position = static_cast<uint32_t>(start + wanted);
    clock_.touch(slot, start, wanted);
    return static_cast<int32_t>(wanted);
  }
  if (!allocateGapBefore(*file, start)) {
    return 0;
  }
  uint64_t done = 0;
  while (done < wanted) {
    const ssize_t put =
        ::pwrite(file->fd, bytes.data() + done, wanted - done, static_cast<off_t>(start + done));
    if (put < 0) {
      if (errno == EINTR) {
        continue;
      }
      file->lastError = errno;
      if (errno == ENOSPC || errno == EDQUOT) {
        break;  // the old platform reported a full disk as a short count, not an error
      }
      return -1;
    }
    done += static_cast<uint64_t>(put);
  }
  endWrite(slot, *file, start, done);
  if (wanted < kLargeTransfer && done > 0) {
    prefaultLastPage(slot, *file, start, bytes.first(done));
  }
  return static_cast<int32_t>(done);
}

int32_t HostFileSystem::writePieces(FileHandle handle, std::span<const std::span<const std::byte>> pieces) {
  uint64_t wanted = 0;
  for (const std::span<const std::byte> piece : pieces) {
    wanted += piece.size();
  }
  // Small writes go through the mapping, as write() takes them.
  if (pieces.size() < 2 || wanted < kLargeTransfer || wanted > INT32_MAX) {
    return FileSystem::writePieces(handle, pieces);
  }
  OpenFile* file = lookup(handle);
  if (file == nullptr) {
    return -1;
  }
  const uint64_t start = file->position;
  if (!beginWrite(*file, start, wanted)) {
    return -1;
  }
  if (!allocateGapBefore(*file, start)) {
    return 0;
  }
  // The pieces from `next` on, the first from `skip` bytes in, go out in calls of up to
  // kVectors pieces.
  constexpr size_t kVectors = 64;
  size_t next = 0;
  size_t skip = 0;
  uint64_t done = 0;
  while (done < wanted) {
    iovec vectors[kVectors];
    int count = 0;
    for (size_t i = next; i < pieces.size() && count < static_cast<int>(kVectors); ++i) {
      const size_t from = i == next ? skip : 0;
      vectors[count++] = iovec{const_cast<std::byte*>(pieces[i].data()) + from, pieces[i].size() - from};
    }
    const ssize_t put = ::pwritev(file->fd, vectors, count, static_cast<off_t>(start + done));
    if (put < 0) {
      if (errno == EINTR) {
        continue;
      }
      file->lastError = errno;
      if (errno == ENOSPC || errno == EDQUOT) {
        break;  // a short count, as write() reports a full disk
      }
      return -1;
    }
    if (put == 0) {
      break;
    }
    done += static_cast<uint64_t>(put);
    for (auto left = static_cast<size_t>(put); left > 0;) {
      const size_t rest = pieces[next].size() - skip;
      if (left < rest) {
        skip += left;
        break;
      }
      left -= rest;
      ++next;
      skip = 0;
    }
  }
  endWrite(slotOf(handle), *file, start, done);
  return static_cast<int32_t>(done);
}

void HostFileSystem::prefaultLastPage(size_t slot, const OpenFile& file, uint64_t start,
                                      std::span<const std::byte> written) {
  const MappedPageClock::Mapping& mapping = clock_[slot];
  const uint64_t end = start + written.size();
  const uint64_t lastPage = roundDownToPages(end - 1);
  if (lastPage < start || mapping.map == nullptr || end > std::min<uint64_t>(mapping.capacity, file.size)) {
    return;  // no page of its own, or not mapped
  }
  // The reads and writes that follow would fault twice on the fresh page: once to map it, once
  // more to make it writable. Storing one of the bytes just written again maps it writable at once.
  if (guardedCopy(mapping.map + lastPage, written.data() + (lastPage - start), 1)) {
    clock_.touch(slot, lastPage, 1);
  } else {
    clock_.drop(slot);  // the write itself was done; the mapping is given up as after any fault
  }
}

int64_t HostFileSystem::length(FileHandle handle) {
  OpenFile* file = lookup(handle);
  if (file == nullptr) {
    return -1;
  }
  struct stat st;
  if (::fstat(file->fd, &st) != 0) {
    file->lastError = errno;
    return -1;
  }
  file->size = static_cast<uint64_t>(st.st_size);
  return st.st_size;
}

bool HostFileSystem::reserve(FileHandle handle, uint32_t size) {
  OpenFile* file = lookup(handle);
  if (file == nullptr || !file->writable) {
    return false;
  }
  if (size <= std::max(file->size, file->allocated)) {
    return true;
  }
  // Allocating costs a few microseconds of file-system metadata whatever the amount, so the
  // space is allocated ahead in chunks.
  const uint64_t chunk = std::max(kReserveChunk, file->size / 8);
  const uint64_t ahead = std::min<uint64_t>(uint64_t{size} + chunk, UINT32_MAX);
  if (!allocatePast(*file, ahead) && !allocatePast(*file, size)) {
    return false;
  }
  const MappedPageClock::Mapping& mapping = clock_[slotOf(handle)];
  if (mapping.map != nullptr && file->allocated > mapping.capacity) {
    clock_.mapAtLeast(slotOf(handle), file->fd, std::max<uint64_t>(file->allocated * 2, kMinWritableMapping));
  }
  return true;
}

bool HostFileSystem::preallocate(FileHandle handle, uint32_t size) {
  OpenFile* file = lookup(handle);
  if (file == nullptr || !file->writable || size <= file->size) {
    return false;
  }
  // Appending then finds its space allocated instead of reserving it page by page.
  return size <= file->allocated || allocatePast(*file, size);
}

bool HostFileSystem::allocatePast(OpenFile& file, uint64_t end) {
  if (::fallocate(file.fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(end)) != 0) {
    file.lastError = errno;
    // A refusal for want of space may still have allocated some blocks: give them back now (with
    // those allocated before), as the writes that follow on a full disk need every block there is.
    struct stat st;
    if (::fstat(file.fd, &st) == 0) {
      [[maybe_unused]] const int cut = ::ftruncate(file.fd, st.st_size);
    }
    file.allocated = 0;
    return false;
  }
  file.allocated = std::max(file.allocated, end);
  return true;
}

bool HostFileSystem::truncate(FileHandle handle, uint32_t length) {
  OpenFile* file = lookup(handle);
  if (file == nullptr || !file->writable) {
    return false;
  }
  struct stat st;
  if (::fstat(file->fd, &st) != 0) {
    file->lastError = errno;
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) < length) {
    file->lastError = EINVAL;  // cutting never lengthens a file
    return false;
  }
  // The pages mapped past the new end go with the file's bytes: copies check the length first.
  if (::ftruncate(file->fd, static_cast<off_t>(length)) != 0) {
    file->lastError = errno;
    return false;
  }
  file->size = length;
  file->allocated = 0;  // ftruncate gave back the space reserved past the old end too
  forgetBlocksOf(*file);
  return true;
}

bool HostFileSystem::flush(FileHandle handle) {
  OpenFile* file = lookup(handle);
  if (file == nullptr) {
    return false;
  }
  // A started flush may have taken the file's write error: it is this flush's failure too.
  int error = flushFailureOf(*file);
  if (error == 0) {
    error = flusher_.wait(file->fd);
  }
  // Stores through the mapping are in the page cache like written ones; fdatasync covers both.
  if (error == 0) {
    error = syncData(file->fd);
  }
  if (error != 0) {
    if (flushFailureOf(*file) == 0) {
      // Within the room adopt() made: no allocation here.
      flushFailures_.push_back(FlushFailure{file->device, file->inode, error});
    }
    file->lastError = error;
    return false;
  }
  return true;
}

int HostFileSystem::flushFailureOf(const OpenFile& file) const {
  for (const FlushFailure& failure : flushFailures_) {
    if (failure.device == file.device && failure.inode == file.inode) {
      return failure.error;
    }
  }
  return 0;
}

bool HostFileSystem::startFlush(FileHandle handle) {
  // Started data writeback alone would still leave the device's cache flush, most of the wait on
  // many hosts, to flush(): the whole fdatasync runs on the flusher's thread instead.
  OpenFile* file = lookup(handle);
  return file != nullptr && flusher_.start(file->fd);
}

bool HostFileSystem::flushBehindWrites(FileHandle handle) {
  OpenFile* file = lookup(handle);
  if (file == nullptr || !file->writable) {
    return false;
  }
  file->flushBehind = true;
  return true;
}

bool HostFileSystem::fileIdentity(FileHandle handle, FileIdentity& identity) {
  const OpenFile* file = lookup(handle);
  struct stat st;
  if (file == nullptr || ::fstat(file->fd, &st) != 0) {
    return false;
  }
  identity = FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

int HostFileSystem::fileRights(FileHandle handle, FileRights& rights) {
  const OpenFile* file = lookup(handle);
  if (file == nullptr) {
    return EBADF;
  }
  struct stat st;
  if (::fstat(file->fd, &st) != 0) {
    return errno;
  }
  rights = FileRights{static_cast<uint32_t>(st.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO)),
                      static_cast<uint32_t>(st.st_gid)};
  return 0;
}

bool HostFileSystem::lockDirectory() {
  if (directoryLock_ >= 0) {
    return true;
  }
  const int fd = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // No directory to claim: every name in it will fail on its own. One that may be written but
    // not read (mode 0333) cannot be opened to lock, and no other descriptor of it can be flock()ed
    // (O_PATH gives EBADF): the run goes on unguarded, as directoryLocked() tells.
    return true;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    // Only a lock that another holder has is a refusal. Where the file system cannot lock at all
    // (some network file systems), the run goes on unguarded, as the old platform's did.
    return error != EWOULDBLOCK;
  }
  directoryLock_ = fd;
  return true;
}

bool HostFileSystem::directoryLocked() const { return directoryLock_ >= 0; }

int HostFileSystem::directoryWritable() {
  // With the effective IDs, as a create uses them; EROFS for a file system mounted read-only.
  return ::faccessat(AT_FDCWD, base_.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

int HostFileSystem::freeSpace(uint64_t& bytes) {
  struct statvfs st;
  if (::statvfs(base_.c_str(), &st) != 0) {
    return errno;
  }
  // f_bavail leaves out the blocks kept for root: what any writer may count on.
  bytes = static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
  return 0;
}

}  // namespace rozudida::platform
