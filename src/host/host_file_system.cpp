#include "host/host_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "host/mapping_fault_guard.h"
#include "host/temporary_files.h"
#include "host/thread_signal_mask.h"
#include "platform/dos_names.h"
#include "platform/memory_shortage.h"

namespace rozudida::platform {
namespace {

constexpr FileHandle kFirstHandle = 5;
constexpr size_t kMaxHandles = 4000;
// Address space reserved beyond a writable file's end, so that a growing index file rarely needs
// its mapping moved. Reserving address space costs nothing until pages are touched.
constexpr uint64_t kMinWritableMapping = uint64_t{64} << 20;
// Mapped pages count as the process's resident memory until unmapped, so a pass over a large file
// would otherwise make the program look as large as the file. At most this much of the mappings'
// pages stays mapped here; past it, the pages used least recently are given back (they stay in
// the page cache, so one used again comes back at the cost of a minor fault). 40 MiB holds the
// whole index of a million keys in any key order (29 MB shuffled, 34 MB when all keys are equal):
// giving back pages that the next insertions read again cost 20 times the pass.
constexpr uint64_t kResidentWindow = uint64_t{40} << 20;
// Pages are counted in granules of the host's fault-around window (64 KiB): a fault maps the
// cached pages around the one touched. Mappings start at a multiple of the granule, so that each
// window is one granule of the file.
constexpr unsigned kGranuleShift = 16;
constexpr uint64_t kGranule = uint64_t{1} << kGranuleShift;
constexpr uint64_t kResidentGranules = kResidentWindow >> kGranuleShift;
// Reads at least this large go to pread even where the file is mapped: one call is nothing beside
// the copy, and the pages never become this process's resident memory. The mapping and the
// read-ahead blocks are for the many small reads and writes of records and index nodes.
constexpr uint64_t kLargeTransfer = uint64_t{64} << 10;
// Bytes a handle reads ahead for small reads that read on: one pread per 1,700 data records.
constexpr size_t kReadAhead = size_t{64} << 10;
// Disk space reserved ahead of a growing file at the least: 1 MiB holds about 1,300 index nodes.
constexpr uint64_t kReserveChunk = uint64_t{1} << 20;
// A file that grows by small writes (an index) has what it appended written behind the writer each
// time it has grown by this much: a flush waits in proportion to the bytes written since the last
// one, so the flush that ends a pass then finds a few MiB of appended bytes left at most, besides
// the pages changed in place.
constexpr uint64_t kWriteBehindStep = uint64_t{8} << 20;

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool entryExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string joinPath(const std::string& directory, std::string_view name) {
  if (directory.empty()) {
    return std::string(name);
  }
  if (directory.back() == '/') {
    return directory + std::string(name);
  }
  return directory + "/" + std::string(name);
}

// Every entry name of a directory except "." and ".."; empty when it cannot be opened, and then
// the errno why is in `openError` when given. A read of it that fails ends the list there, with
// its errno in `readError` when given.
std::vector<std::string> listDirectory(const std::string& directory, int* openError = nullptr,
                                       int* readError = nullptr) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) {
    if (openError != nullptr) {
      *openError = errno;
    }
    return names;
  }
  for (;;) {
    errno = 0;  // readdir() sets it on a failure only
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0 && readError != nullptr) {
        *readError = errno;
      }
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// The host name of `component` inside `directory`: exact first, then case-insensitive.
std::string matchComponent(const std::string& directory, std::string_view component) {
  if (component == "." || component == ".." || entryExists(joinPath(directory, component))) {
    return std::string(component);
  }
  for (const std::string& name : listDirectory(directory)) {
    if (equalsIgnoringCase(name, component)) {
      return name;
    }
  }
  return std::string(component);
}

uint8_t attributesOf(const struct stat& st) {
  uint8_t attributes = 0;
  if (S_ISDIR(st.st_mode)) {
    attributes |= attribute::kDirectory;
  }
  if ((st.st_mode & 0222) == 0) {
    attributes |= attribute::kReadOnly;
  }
  return attributes;
}

bool isReadOnly(const struct stat& st) { return (st.st_mode & 0222) == 0; }

uint64_t pageSize() { return static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)); }

uint64_t roundUpToPages(uint64_t bytes) { return (bytes + pageSize() - 1) / pageSize() * pageSize(); }

uint64_t roundDownToPages(uint64_t bytes) { return bytes / pageSize() * pageSize(); }

// A shared mapping of the first `capacity` bytes of the file (a multiple of the page size) at an
// address that is a multiple of the granule, or nullptr when the host refused.
std::byte* mapAligned(int fd, uint64_t capacity) {
  void* area =
      ::mmap(nullptr, capacity + kGranule, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (area == MAP_FAILED) {
    return nullptr;
  }
  const uintptr_t start = reinterpret_cast<uintptr_t>(area);
  const uintptr_t aligned = (start + kGranule - 1) & ~uintptr_t{kGranule - 1};
  void* mapped = ::mmap(reinterpret_cast<void*>(aligned), capacity, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_FIXED, fd, 0);
  if (mapped == MAP_FAILED) {
    ::munmap(area, capacity + kGranule);
    return nullptr;
  }
  // The reservation around the mapping goes back.
  if (aligned > start) {
    ::munmap(area, aligned - start);
  }
  if (start + kGranule > aligned) {
    ::munmap(reinterpret_cast<void*>(aligned + capacity), start + kGranule - aligned);
  }
  return static_cast<std::byte*>(mapped);
}

// A directory that may be written and searched but not read (mode 0333) cannot be opened to sync
// it; syncfs() through the file itself flushes the whole file system, the directory's entries with
// it. A link is not followed: it could lead to another file system.
bool syncFileSystemOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const bool synced = ::syncfs(fd) == 0;
  ::close(fd);
  return synced;
}

}  // namespace

HostFileSystem::HostFileSystem(std::string baseDirectory) : base_(std::move(baseDirectory)) {}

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

std::string HostFileSystem::resolve(std::string_view name) const {
  std::string resolved;
  size_t start = 0;
  if (!name.empty() && isSeparator(name.front())) {
    resolved.assign(1, '/');
    start = 1;
  } else {
    resolved = base_;
  }
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !isSeparator(name[end])) {
      ++end;
    }
    const std::string_view component = name.substr(start, end - start);
    if (!component.empty()) {
      resolved = joinPath(resolved, matchComponent(resolved, component));
    }
    start = end + 1;
  }
  return resolved;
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
  if (!grown([this, index] {
        if (index == files_.size()) {
          files_.emplace_back();
        }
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
  if (writable && mapAtLeast(file, std::max(file.size * 2, kMinWritableMapping))) {
    installMappingFaultGuard();
  }
  lastOpenError_ = 0;  // an error of an earlier open is no reason for a later failure
  return static_cast<FileHandle>(kFirstHandle + index);
}

bool HostFileSystem::mapAtLeast(OpenFile& file, uint64_t bytes) {
  if (bytes == 0 || bytes <= file.mapCapacity) {
    return bytes <= file.mapCapacity;
  }
  const uint64_t capacity = roundUpToPages(bytes);
  // Grown in place where the address space after it is free, so that its pages stay mapped.
  if (file.map != nullptr && ::mremap(file.map, file.mapCapacity, capacity, 0) != MAP_FAILED) {
    file.mapCapacity = capacity;
    return true;
  }
  std::byte* fresh = mapAligned(file.fd, capacity);
  if (fresh == nullptr) {
    return false;
  }
  dropMapping(file);
  file.map = fresh;
  file.mapCapacity = capacity;
  return true;
}

void HostFileSystem::dropMapping(OpenFile& file) {
  if (file.map != nullptr) {
    ::munmap(file.map, file.mapCapacity);
  }
  file.map = nullptr;
  file.mapCapacity = 0;
  residentGranules_ -= file.residentGranules;
  file.residentGranules = 0;
  file.granules.clear();
}

void HostFileSystem::countMappedTouch(OpenFile& file, uint64_t offset, uint64_t bytes) {
  const uint64_t first = offset >> kGranuleShift;
  const uint64_t last = (offset + bytes - 1) >> kGranuleShift;
  // Most copies use a granule that is resident already (the same few nodes again and again).
  if (first == last && last / 64 < file.granules.size()) {
    const uint64_t bit = uint64_t{1} << (last % 64);
    GranuleBits& word = file.granules[last / 64];
    if ((word.resident & bit) != 0) {
      word.referenced |= bit;
      return;
    }
  }
  countFreshTouch(file, first, last);
}

// Kept out of line, so that the common case above stays a few instructions.
[[gnu::noinline]] void HostFileSystem::countFreshTouch(OpenFile& file, uint64_t first, uint64_t last) {
  if (last / 64 >= file.granules.size() && !grown([&] {
        file.granules.resize(std::max<uint64_t>(last / 64 + 1, file.mapCapacity >> (kGranuleShift + 6)));
      })) {
    // No room to count the touch: the file's pages go back now instead, so a read never fails for it.
    giveBackPages(file);
    return;
  }
  for (uint64_t granule = first; granule <= last; ++granule) {
    const uint64_t bit = uint64_t{1} << (granule % 64);
    GranuleBits& word = file.granules[granule / 64];
    word.referenced |= bit;
    if ((word.resident & bit) == 0) {
      word.resident |= bit;
      ++file.residentGranules;
      ++residentGranules_;
    }
  }
  if (residentGranules_ > kResidentGranules) {
    giveBackColdPages();
  }
}

void HostFileSystem::giveBackColdPages() {
  // Counted over all files, since a merge reads many at once. Shared file pages keep their
  // contents (written ones included) in the page cache.
  const uint64_t target = kResidentGranules - kResidentGranules / 8;
  // Two rounds of the hand at most: the first may only take away second chances.
  for (size_t step = 0; step <= 2 * files_.size() && residentGranules_ > target; ++step) {
    if (clockFile_ >= files_.size()) {
      clockFile_ = 0;
      clockGranule_ = 0;
    }
    OpenFile& file = files_[clockFile_];
    uint64_t runStart = 0;  // granules [runStart, runEnd) to give back in one call
    uint64_t runEnd = 0;
    const auto giveBackRun = [&] {
      if (runEnd > runStart) {
        const uint64_t from = runStart << kGranuleShift;
        ::madvise(file.map + from, std::min<uint64_t>(runEnd << kGranuleShift, file.mapCapacity) - from,
                  MADV_DONTNEED);
      }
      runStart = runEnd = 0;
    };
    uint64_t granule = clockGranule_;
    const uint64_t granules = file.fd >= 0 && file.map != nullptr ? file.granules.size() * 64 : 0;
    for (; granule < granules && residentGranules_ > target; ++granule) {
      if (granule % 64 == 0 && file.granules[granule / 64].resident == 0) {
        giveBackRun();
        granule += 63;  // a word of granules none of which is resident
        continue;
      }
      const uint64_t bit = uint64_t{1} << (granule % 64);
      uint64_t& resident = file.granules[granule / 64].resident;
      uint64_t& referenced = file.granules[granule / 64].referenced;
      if ((resident & bit) == 0 || (referenced & bit) != 0) {
        referenced &= ~bit;
        giveBackRun();
        continue;
      }
      resident &= ~bit;
      --file.residentGranules;
      --residentGranules_;
      if (runEnd != granule) {
        giveBackRun();
        runStart = granule;
      }
      runEnd = granule + 1;
    }
    giveBackRun();
    if (granule < granules) {
      clockGranule_ = granule;  // the bound is met: the hand stays here
    } else {
      ++clockFile_;
      clockGranule_ = 0;
    }
  }
}

void HostFileSystem::giveBackPages(OpenFile& file) { giveBackRange(file, 0, file.mapCapacity); }

void HostFileSystem::giveBackRange(OpenFile& file, uint64_t from, uint64_t to) {
  // Whole granules: the counts know no smaller unit.
  const uint64_t first = from >> kGranuleShift;
  const uint64_t end = (std::min(to, file.mapCapacity) + kGranule - 1) >> kGranuleShift;
  if (file.map == nullptr || first >= end) {
    return;
  }
  const uint64_t start = first << kGranuleShift;
  ::madvise(file.map + start, std::min(end << kGranuleShift, file.mapCapacity) - start, MADV_DONTNEED);
  for (uint64_t granule = first; granule < std::min<uint64_t>(end, file.granules.size() * 64); ++granule) {
    const uint64_t bit = uint64_t{1} << (granule % 64);
    GranuleBits& word = file.granules[granule / 64];
    if ((word.resident & bit) != 0) {
      --file.residentGranules;
      --residentGranules_;
    }
    word.resident &= ~bit;
    word.referenced &= ~bit;
  }
}

void HostFileSystem::forgetBlocksOf(const OpenFile& written) {
  for (OpenFile& file : files_) {
    if (file.blockLength != 0 && file.device == written.device && file.inode == written.inode) {
      file.blockLength = 0;
    }
  }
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
  if (writable && isReadOnly(st)) {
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
  dropMapping(*file);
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
    if (file->map != nullptr && start + wanted <= std::min<uint64_t>(file->mapCapacity, file->size)) {
      if (guardedCopy(buffer.data(), file->map + start, wanted)) {
        file->position = static_cast<uint32_t>(start + wanted);
        countMappedTouch(*file, start, wanted);
        return static_cast<int32_t>(wanted);
      }
      // The file lost that page (cut by another program) or it could not be read: pread tells
      // which, as if the file had never been mapped.
      dropMapping(*file);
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

int32_t HostFileSystem::write(FileHandle handle, std::span<const std::byte> bytes) {
  OpenFile* file = lookup(handle);
  if (file == nullptr) {
    return -1;
  }
  const uint64_t start = file->position;
  const uint64_t wanted = std::min<uint64_t>(bytes.size(), INT32_MAX);
  if (!file->writable || start + wanted > UINT32_MAX + uint64_t{1}) {
    file->lastError = !file->writable ? EBADF : EFBIG;
    return -1;
  }
  file->wrote = true;
  forgetBlocksOf(*file);
  // Through the mapping only bytes the file has: a store beyond its end would never reach it.
  if (wanted < kLargeTransfer && file->map != nullptr &&
      start + wanted <= std::min<uint64_t>(file->mapCapacity, file->size)) {
    if (!guardedCopy(file->map + start, bytes.data(), wanted)) {
      // The page is gone (another program cut the file) or cannot be stored (an I/O error, a
      // full disk under a hole): the write fails, and so may what is built on it.
      dropMapping(*file);
      file->lastError = EIO;
      return -1;
    }
    file->position = static_cast<uint32_t>(start + wanted);
    countMappedTouch(*file, start, wanted);
    return static_cast<int32_t>(wanted);
  }
  // A write beyond the end first allocates the gap it leaves, so that the bytes of the gap are
  // backed like the others and a full disk shows here, as a write of nothing.
  if (start > file->size) {
    const int refused =
        ::posix_fallocate(file->fd, static_cast<off_t>(file->size), static_cast<off_t>(start - file->size));
    if (refused != 0) {
      file->lastError = refused;
      return 0;
    }
    file->size = start;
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
  file->position = static_cast<uint32_t>(start + done);
  file->size = std::max(file->size, start + done);
  if (file->flushBehind && wanted < kLargeTransfer && file->size >= file->flushedBehind + kWriteBehindStep &&
      !flusher_.busy(file->fd)) {
    // Only the bytes appended since the last flush are written behind: the pages written at
    // random positions before them (the nodes an insertion changes) stay dirty and mapped for the
    // flush at the end, instead of being written and faulted in again at every step. The pages of
    // the range go first: the flush would otherwise write-protect each one it writes in this
    // process's page tables, at the cost of an interrupt of this thread per page. Best effort,
    // like startFlush(); the next write tries again when the host refused.
    giveBackRange(*file, file->flushedBehind, file->size);
    if (flusher_.startRange(file->fd, file->flushedBehind, file->size - file->flushedBehind)) {
      file->flushedBehind = file->size;
    }
  }
  if (file->map != nullptr && file->size > file->mapCapacity) {
    mapAtLeast(*file, file->size * 2);  // best effort: without it, pread and pwrite serve
  }
  if (wanted < kLargeTransfer && done > 0) {
    prefaultLastPage(*file, start, bytes.first(done));
  }
  return static_cast<int32_t>(done);
}

void HostFileSystem::prefaultLastPage(OpenFile& file, uint64_t start, std::span<const std::byte> written) {
  const uint64_t end = start + written.size();
  const uint64_t lastPage = roundDownToPages(end - 1);
  if (lastPage < start || file.map == nullptr || end > std::min<uint64_t>(file.mapCapacity, file.size)) {
    return;  // no page of its own, or not mapped
  }
  // The reads and writes that follow would fault twice on the fresh page: once to map it, once
  // more to make it writable. Storing one of the bytes just written again maps it writable at once.
  if (guardedCopy(file.map + lastPage, written.data() + (lastPage - start), 1)) {
    countMappedTouch(file, lastPage, 1);
  } else {
    dropMapping(file);  // the write itself was done; the mapping is given up as after any fault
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
  if (file->map != nullptr && file->allocated > file->mapCapacity) {
    mapAtLeast(*file, std::max<uint64_t>(file->allocated * 2, kMinWritableMapping));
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

bool HostFileSystem::flushDirectory(std::string_view name) {
  if (name.empty()) {
    return false;
  }
  const std::string path = resolve(name);
  const size_t slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int openError = errno;
    const bool synced = openError == EACCES && syncFileSystemOf(path);
    lastOpenError_ = synced ? 0 : openError;
    return synced;
  }
  int result = 0;
  while ((result = ::fsync(fd)) != 0 && errno == EINTR) {
  }
  // Some file systems cannot sync a directory (EINVAL): they have nothing to make durable there.
  const bool synced = result == 0 || errno == EINVAL;
  lastOpenError_ = synced ? 0 : errno;
  ::close(fd);
  return synced;
}

std::vector<DirEntry> HostFileSystem::find(std::string_view pattern, uint8_t attributes) {
  std::vector<DirEntry> found;
  lastFindError_ = 0;
  if (pattern.empty()) {
    return found;
  }
  size_t cut = pattern.size();
  while (cut > 0 && !isSeparator(pattern[cut - 1])) {
    --cut;
  }
  const std::string_view directoryPart = pattern.substr(0, cut);
  const std::string_view namePattern = pattern.substr(cut);
  if (namePattern.empty() || hasWildcard(directoryPart)) {
    return found;
  }
  const std::string directory = directoryPart.empty() ? base_ : resolve(directoryPart);
  int unreadable = 0;  // errno of a directory that cannot be opened to list
  int error = 0;       // the first failure of a call that may have hidden a match
  std::vector<std::string> names = listDirectory(directory, &unreadable, &error);
  if (unreadable != 0 && !hasWildcard(namePattern)) {
    // A directory that may be searched but not listed (mode 0711) or not read for want of memory:
    // the name itself can still be looked up, as an open would.
    names.emplace_back(namePattern);
  } else if (unreadable != 0) {
    error = unreadable;
  }
  for (const std::string& name : names) {
    if (!wildcardMatch(namePattern, name)) {
      continue;
    }
    struct stat st;
    const std::string path = joinPath(directory, name);
    if (::lstat(path.c_str(), &st) != 0) {
      // Gone since the listing, or never there (a name looked up as written): no failure.
      if (errno != ENOENT && errno != ENOTDIR && error == 0) {
        error = errno;
      }
      continue;
    }
    bool leadsToNoFile = false;
    if (S_ISLNK(st.st_mode)) {
      // A symbolic link is an entry of its own: its name is taken, and deleting it deletes the
      // link. It has no attributes (so a deletion never changes the file it leads to), and is
      // listed as a normal file of the length of what it leads to, also when that is nothing;
      // a link to a directory as a directory.
      struct stat target;
      const bool leads = ::stat(path.c_str(), &target) == 0;
      if (leads && S_ISDIR(target.st_mode)) {
        st = target;
      } else {
        leadsToNoFile = !leads || !S_ISREG(target.st_mode);
        st.st_mode = S_IFREG | 0666;
        st.st_size = leadsToNoFile ? 0 : target.st_size;
      }
    }
    const uint8_t entryAttributes = attributesOf(st);
    if (S_ISDIR(st.st_mode) ? (attributes & attribute::kDirectory) == 0 : !S_ISREG(st.st_mode)) {
      continue;
    }
    found.push_back(DirEntry{name, std::string(directoryPart) + name, entryAttributes,
                             S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0, leadsToNoFile});
  }
  lastFindError_ = error;
  return found;
}

int HostFileSystem::remove(std::string_view name) {
  if (name.empty() || hasWildcard(name)) {
    lastOpenError_ = ENOENT;
    return 2;
  }
  const std::string path = resolve(name);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    lastOpenError_ = errno;
    // Only a name that is not there is "not found"; a file that cannot be looked at may be there.
    if (errno != ENOENT && errno != ENOTDIR) {
      return 5;
    }
    const size_t slash = path.find_last_of('/');
    const std::string parent = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    return entryExists(parent) ? 2 : 3;
  }
  if (S_ISDIR(st.st_mode) || isReadOnly(st)) {
    lastOpenError_ = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
    return 5;
  }
  const ThreadSignalMask noSignals;
  if (::unlink(path.c_str()) != 0) {
    lastOpenError_ = errno;
    return 5;
  }
  lastOpenError_ = 0;
  unlistTemporaryFile(path);
  return 0;
}

bool HostFileSystem::setAttributes(std::string_view name, uint8_t attributes) {
  const std::string path = resolve(name);
  struct stat st;
  if (name.empty() || ::lstat(path.c_str(), &st) != 0) {
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    // A link has no attributes of its own, and those of the file it leads to are not its to change.
    return (attributes & attribute::kReadOnly) == 0;
  }
  mode_t mode = st.st_mode & 07777;
  if (attributes & attribute::kReadOnly) {
    mode &= ~mode_t{0222};
  } else if (isReadOnly(st)) {
    // Back to "normal": writable by whoever may read it.
    mode |= (mode & 0444) >> 1;
    mode |= 0200;
  }
  return ::chmod(path.c_str(), mode) == 0;
}

bool HostFileSystem::replace(std::string_view from, std::string_view to) {
  if (from.empty() || to.empty()) {
    lastOpenError_ = ENOENT;
    return false;
  }
  const std::string source = resolve(from);
  const std::string target = resolve(to);
  struct stat st;
  if (::lstat(source.c_str(), &st) != 0) {
    lastOpenError_ = errno;
    return false;
  }
  if (::lstat(target.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || isReadOnly(st))) {
    lastOpenError_ = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
    return false;
  }
  // rename(2) takes the name from a link or a file; it never writes through it.
  const ThreadSignalMask noSignals;
  if (::rename(source.c_str(), target.c_str()) != 0) {
    lastOpenError_ = errno;
    return false;
  }
  lastOpenError_ = 0;
  unlistTemporaryFile(source);  // in place now: no longer this process's to remove
  return true;
}

bool HostFileSystem::link(std::string_view from, std::string_view to) {
  if (from.empty() || to.empty()) {
    lastOpenError_ = ENOENT;
    return false;
  }
  // Without AT_SYMLINK_FOLLOW a symbolic link is linked itself; an entry of the new name, also a
  // link that leads nowhere, refuses it (EEXIST).
  if (::linkat(AT_FDCWD, resolve(from).c_str(), AT_FDCWD, resolve(to).c_str(), 0) != 0) {
    lastOpenError_ = errno;
    return false;
  }
  lastOpenError_ = 0;
  return true;
}

bool HostFileSystem::placeOnSignal(std::string_view temporary, std::string_view name) {
  if (temporary.empty() || name.empty()) {
    return false;
  }
  const std::string source = resolve(temporary);
  const std::string target = resolve(name);
  const ThreadSignalMask noSignals;
  return placeTemporaryFileOnSignal(source, target);
}

bool HostFileSystem::rename(std::string_view from, std::string_view to) {
  if (from.empty() || to.empty()) {
    lastOpenError_ = ENOENT;
    return false;
  }
  const std::string source = resolve(from);
  const std::string target = resolve(to);
  struct stat st;
  if (::lstat(source.c_str(), &st) != 0) {
    lastOpenError_ = errno;
    return false;
  }
  if (entryExists(target)) {
    lastOpenError_ = EEXIST;
    return false;
  }
  const ThreadSignalMask noSignals;
  if (::rename(source.c_str(), target.c_str()) != 0) {
    lastOpenError_ = errno;
    return false;
  }
  lastOpenError_ = 0;
  // Still temporary, under its new name (unless that is too long to list).
  (void)relistTemporaryFile(source, target);
  return true;
}

bool HostFileSystem::sameFile(std::string_view first, std::string_view second) {
  if (first.empty() || second.empty()) {
    return false;
  }
  // stat() follows symbolic links: a link leads to the file it names.
  struct stat a;
  struct stat b;
  return ::stat(resolve(first).c_str(), &a) == 0 && ::stat(resolve(second).c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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

int HostFileSystem::nameIdentity(std::string_view name, FileIdentity& identity) {
  struct stat st;
  if (name.empty() || ::lstat(resolve(name).c_str(), &st) != 0) {
    return name.empty() ? ENOENT : errno;
  }
  identity = FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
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
