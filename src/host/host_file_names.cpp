// The calls by name: how the old platform's names find their entries, the directory search, and
// the calls that remove, rename and link entries or flush a directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "host/host_file_system.h"
#include "host/temporary_files.h"
#include "host/thread_signal_mask.h"
#include "platform/dos_names.h"

namespace rozudida::platform {
namespace {

bool entryExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// rename(2) that refuses an existing target (EEXIST) in the same step, so that an entry another
// program makes under the target's name meanwhile is never replaced. File systems without
// RENAME_NOREPLACE fall back to a look first, which leaves that window open.
bool renameWithoutReplacing(const std::string& source, const std::string& target) {
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return false;
  }
  if (entryExists(target)) {
    errno = EEXIST;
    return false;
  }
  return ::rename(source.c_str(), target.c_str()) == 0;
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

std::string HostFileSystem::resolve(std::string_view name) const {
  if (names_ == Names::AsWritten) {
    return !name.empty() && name.front() == '/' ? std::string(name) : joinPath(base_, name);
  }
  std::string resolved;
  size_t start = 0;
  if (!name.empty() && separates(name.front())) {
    resolved.assign(1, '/');
    start = 1;
  } else {
    resolved = base_;
  }
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !separates(name[end])) {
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
  while (cut > 0 && !separates(pattern[cut - 1])) {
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
  if (S_ISDIR(st.st_mode) || isReadOnly(st.st_mode)) {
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
  } else if (isReadOnly(st.st_mode)) {
    // Back to "normal": writable by whoever may read it.
    mode |= (mode & 0444) >> 1;
    mode |= 0200;
  }
  return ::chmod(path.c_str(), mode) == 0;
}

bool HostFileSystem::movedNames(std::string_view from, std::string_view to, std::string& source,
                                std::string& target) {
  if (from.empty() || to.empty()) {
    lastOpenError_ = ENOENT;
    return false;
  }
  source = resolve(from);
  target = resolve(to);
  struct stat st;
  if (::lstat(source.c_str(), &st) != 0) {
    lastOpenError_ = errno;
    return false;
  }
  return true;
}

bool HostFileSystem::replace(std::string_view from, std::string_view to) {
  std::string source;
  std::string target;
  if (!movedNames(from, to, source, target)) {
    return false;
  }
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || isReadOnly(st.st_mode))) {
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
  std::string source;
  std::string target;
  if (!movedNames(from, to, source, target)) {
    return false;
  }
  const ThreadSignalMask noSignals;
  if (!renameWithoutReplacing(source, target)) {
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

int HostFileSystem::nameIdentity(std::string_view name, FileIdentity& identity) {
  struct stat st;
  if (name.empty() || ::lstat(resolve(name).c_str(), &st) != 0) {
    return name.empty() ? ENOENT : errno;
  }
  identity = FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return 0;
}

int HostFileSystem::entryKind(std::string_view name, EntryKind& kind) {
  struct stat st;
  if (name.empty() || ::lstat(resolve(name).c_str(), &st) != 0) {
    return name.empty() ? ENOENT : errno;
  }
  kind = S_ISREG(st.st_mode)   ? EntryKind::File
         : S_ISLNK(st.st_mode) ? EntryKind::Link
         : S_ISDIR(st.st_mode) ? EntryKind::Directory
                               : EntryKind::Other;
  return 0;
}

}  // namespace rozudida::platform
