/*
 * Runs file calls against an inner file system and keeps a model beside it, from which the disk
 * contents possible after a power cut are worked out. The model is files_, with the current and
 * the flushed bytes of each file, and two maps from names to indices in it, live_ and durable_. A
 * counted call first passes counted(), then the inner file system, and changes the model only when
 * that succeeds. Name changes take effect in live_ and wait in pending_ until flushDirectory()
 * applies them to durable_. powerCutStates() replays subsets of pending_ on copies of durable_,
 * and materialise() writes one result to a real directory.
 */
#include "crash_file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <utility>

namespace rozudida::testing {
namespace {

// Changes past this many are too many subsets to try (2^20); a run that leaves so many unflushed
// is a finding of its own.
constexpr size_t kMaxUnflushedChanges = 20;

constexpr size_t kSnapshotChunk = size_t{64} << 10;

// The name as the directory holds it: '/' for either separator, no leading "./".
std::string normalised(std::string_view name) {
  std::string text(name);
  std::replace(text.begin(), text.end(), '\\', '/');
  // "././a" becomes "a"; a bare "./" stays as it is, since the size test keeps the loop from
  // leaving an empty name.
  while (text.size() > 2 && text.compare(0, 2, "./") == 0) {
    text.erase(0, 2);
  }
  return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because this form of std::equal takes no end for b. The casts
  // matter because toupper is undefined for a negative char.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// The entry a name stands for, matched as the platform matches it, or nullopt.
template <typename Directory>
std::optional<std::string> entryFor(const Directory& directory, std::string_view name) {
  const std::string wanted = normalised(name);
  if (directory.count(wanted) > 0) {
    return wanted;
  }
  // With no exact match, the first entry in map order that differs only in case wins. The stored
  // spelling is returned, so callers can use it as a key.
  for (const auto& entry : directory) {
    if (equalsIgnoringCase(entry.first, wanted)) {
      return entry.first;
    }
  }
  return std::nullopt;
}

// "sub/a.dat" gives "sub", and a name without a slash gives the empty string, which stands for the
// file system's own directory. Expects a normalised name, as only '/' is looked for.
std::string directoryOf(std::string_view name) {
  const size_t slash = name.find_last_of('/');
  return slash == std::string_view::npos ? std::string() : std::string(name.substr(0, slash));
}

}  // namespace

std::map<std::string, std::string> PowerCutState::files() const {
  std::map<std::string, std::string> bytes;
  for (const auto& [name, file] : names) {
    // at() relies on content holding an entry for each file in names, which powerCutStates() sees
    // to. Two names of one file each get their own copy of the bytes here.
    bytes.emplace(name, content.at(file));
  }
  return bytes;
}

std::optional<std::string> PowerCutState::read(std::string_view name) const {
  const auto entry = names.find(std::string(name));
  if (entry == names.end()) {
    return std::nullopt;
  }
  return content.at(entry->second);
}

void PowerCutState::materialise(const std::string& directory) const {
  // The path each file was first written to. A later name of the same file is linked to that path,
  // so the names share one file on disk as they do in the model.
  std::map<size_t, std::filesystem::path> written;
  for (const auto& [name, file] : names) {
    if (!name.empty() && name.front() == '/') {
      continue;  // outside the directory
    }
    const std::filesystem::path path = std::filesystem::path(directory) / name;
    std::error_code error;
    // The error is not looked at here: without the parent directory, the link or the open below
    // fails and reports it.
    std::filesystem::create_directories(path.parent_path(), error);
    const auto first = written.find(file);
    if (first != written.end()) {
      std::filesystem::create_hard_link(first->second, path, error);
      if (error) {
        ADD_FAILURE() << "cannot link " << path << ": " << error.message();
      }
      continue;
    }
    const std::string& bytes = content.at(file);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      ADD_FAILURE() << "cannot write " << path;
    }
    written.emplace(file, path);
  }
}

CrashFileSystem::CrashFileSystem(platform::FileSystem& inner) : ForwardingFileSystem(inner) {
  // Names that share a device and inode must map to one index, or a write through one hard link
  // would not show under the other.
  std::map<std::pair<uint64_t, uint64_t>, size_t> linked;  // (device, inode) -> file
  for (const platform::DirEntry& entry : inner.find("*", platform::attribute::kNormal)) {
    if (entry.leadsToNoFile) {
      continue;
    }
    platform::FileIdentity identity;
    const bool known = inner.nameIdentity(entry.name, identity) == 0;
    const auto seen = linked.find({identity.device, identity.inode});
    // The identity counts only when nameIdentity() gave 0. Otherwise the name is adopted as a file
    // of its own and left out of linked, so that no later name is matched to it.
    if (known && seen != linked.end()) {
      enter(entry.name, seen->second);
    } else if (const std::optional<size_t> file = adopt(entry.name)) {
      if (known) {
        linked.emplace(std::pair{identity.device, identity.inode}, *file);
      }
    } else {
      ADD_FAILURE() << "cannot read " << entry.name;
    }
  }
}

// Both maps are set and nothing goes to pending_, so every power cut state starts from a directory
// that has this name.
void CrashFileSystem::enter(std::string_view name, size_t file) {
  const std::string key = normalised(name);
  live_[key] = file;
  durable_[key] = file;
}

// Reads through inner() and not through this class's own open() and read(), so taking the snapshot
// adds no line to calls_ and no entry to handles_.
std::optional<size_t> CrashFileSystem::adopt(std::string_view name) {
  const platform::FileHandle handle =
      inner().open(name, platform::open_mode::kRead | platform::open_mode::kShareDenyNone);
  if (handle == platform::kNoFile) {
    return std::nullopt;
  }
  std::string data;
  std::string chunk(kSnapshotChunk, '\0');
  int32_t got = 0;
  while ((got = inner().read(handle, std::as_writable_bytes(std::span<char>(chunk)))) > 0) {
    data.append(chunk, 0, static_cast<size_t>(got));
  }
  (void)inner().close(handle);
  // A negative count is a read error and 0 the end of the file. After an error nothing is entered,
  // so a partly read file never joins the model.
  if (got < 0) {
    return std::nullopt;
  }
  // The same bytes serve as current and as flushed contents. files_ only ever grows, so the
  // returned index stays valid even after the file's last name is removed.
  files_.push_back(File{data, data});
  enter(name, files_.size() - 1);
  return files_.size() - 1;
}

// After crashAfter(2) the first two calls find 0 and 1 lines and pass; the third finds 2 and fails
// unrecorded. crashed() turns true once the second line is stored, yet that second call still
// reaches the inner file system, because its method does not ask again. A call that the inner file
// system then refuses stays counted.
bool CrashFileSystem::counted(std::string line) {
  if (crashed()) {
    return false;
  }
  calls_.push_back(std::move(line));
  return true;
}

CrashFileSystem::Open* CrashFileSystem::opened(platform::FileHandle handle) {
  const auto found = handles_.find(handle);
  return found == handles_.end() ? nullptr : &found->second;
}

std::string CrashFileSystem::nameOf(platform::FileHandle handle) const {
  const auto found = handles_.find(handle);
  if (found == handles_.end()) {
    return "handle " + std::to_string(handle);
  }
  // For a file with several names this gives the first in map order; a file removed while still
  // open has none.
  for (const auto& [name, file] : live_) {
    if (file == found->second.file) {
      return name;
    }
  }
  return "an unnamed file";
}

// The entry must exist and still stand for the same file. A name that a skipped change left
// pointing at another file therefore does not count as a match.
bool CrashFileSystem::apply(Directory& directory, const DirectoryChange& change) {
  const auto entry = directory.find(change.name);
  const bool named = entry != directory.end() && entry->second == change.file;
  switch (change.kind) {
    case DirectoryChange::Kind::Create: return directory.emplace(change.name, change.file).second;
    case DirectoryChange::Kind::Remove:
      if (named) {
        directory.erase(entry);
      }
      return named;
    case DirectoryChange::Kind::Rename:
      // A rename, unlike a replace, needs a free target.
      if (!named || directory.count(change.to) > 0) {
        return false;
      }
      directory.erase(entry);
      directory.emplace(change.to, change.file);
      return true;
    case DirectoryChange::Kind::Replace:
      if (!named) {
        return false;
      }
      // Replacing a name by itself succeeds without a change; erasing first would be needless work
      // on the same entry.
      if (change.to != change.name) {
        directory.erase(entry);
        directory[change.to] = change.file;
      }
      return true;
    case DirectoryChange::Kind::Link: return named && directory.emplace(change.to, change.file).second;
  }
  return false;
}

std::vector<PowerCutState> CrashFileSystem::powerCutStates() const {
  const size_t changes = pending_.size();
  if (changes > kMaxUnflushedChanges) {
    ADD_FAILURE() << changes << " directory changes are not on stable storage: too many subsets to try";
    return {};
  }
  // Indexed by the value of DirectoryChange::Kind, so the order must follow that enum.
  static constexpr const char* kVerbs[] = {"create", "remove", "rename", "replace", "link"};
  std::vector<PowerCutState> states;
  std::set<Directory> seen;
  // Bit i of subset decides on pending_[i]. With "create a.tmp" and "rename a.tmp a.dat" pending
  // on an empty directory, subset 0 leaves nothing, 1 leaves a.tmp, 2 cannot apply the rename and
  // equals 0, and 3 leaves a.dat: three distinct states.
  for (uint32_t subset = 0; subset < (uint32_t{1} << changes); ++subset) {
    Directory directory = durable_;
    std::string kept;
    for (size_t i = 0; i < changes; ++i) {
      const DirectoryChange& change = pending_[i];
      if ((subset >> i & 1U) != 0 && apply(directory, change)) {
        kept += (kept.empty() ? "" : ", ") + std::string(kVerbs[static_cast<int>(change.kind)]) + " " +
                change.name + (change.to.empty() ? "" : " " + change.to);
      }
    }
    // File contents come from the same flushed bytes in each subset, so an equal directory means
    // an equal state.
    if (!seen.insert(directory).second) {
      continue;
    }
    PowerCutState state;
    state.kept = kept.empty() ? "no unflushed directory change" : kept;
    for (const auto& [name, file] : directory) {
      state.content.emplace(file, files_[file].durable);
    }
    state.names = std::move(directory);
    states.push_back(std::move(state));
  }
  return states;
}

platform::FileHandle CrashFileSystem::open(std::string_view name, uint8_t mode) {
  if (crashed()) {
    return platform::kNoFile;
  }
  std::optional<std::string> entry = entryFor(live_, name);
  std::optional<size_t> file;
  if (entry) {
    file = live_.at(*entry);
  } else {
    // The snapshot is taken before the caller's handle is opened, so it holds the bytes from
    // before any write through that handle.
    file = adopt(name);
  }
  const platform::FileHandle handle = inner().open(name, mode);
  if (handle != platform::kNoFile && file) {
    handles_[handle] = Open{*file, 0};
  }
  return handle;
}

platform::FileHandle CrashFileSystem::create(std::string_view name, const platform::NewFileRights& rights) {
  if (!counted("create " + std::string(name))) {
    return platform::kNoFile;
  }
  const platform::FileHandle handle = inner().create(name, rights);
  if (handle != platform::kNoFile) {
    // The new file has no flushed bytes. If a power cut keeps its name before flush() has
    // succeeded, the name stands for an empty file.
    files_.push_back(File{});
    const size_t file = files_.size() - 1;
    const std::string key = normalised(name);
    live_[key] = file;
    pending_.push_back(DirectoryChange{DirectoryChange::Kind::Create, key, {}, file});
    handles_[handle] = Open{file, 0};
  }
  return handle;
}

// Passed on also after the crash, so that the inner file system lets go of its handles; the
// caller sees it fail.
bool CrashFileSystem::close(platform::FileHandle handle) {
  // Forgetting the handle first keeps a reused handle value from finding the old file and
  // position.
  handles_.erase(handle);
  const bool closed = inner().close(handle);
  return closed && !crashed();
}

bool CrashFileSystem::seek(platform::FileHandle handle, uint32_t position) {
  if (crashed() || !inner().seek(handle, position)) {
    return false;
  }
  if (Open* file = opened(handle)) {
    file->position = position;
  }
  return true;
}

int32_t CrashFileSystem::read(platform::FileHandle handle, std::span<std::byte> buffer) {
  if (crashed()) {
    return -1;
  }
  const int32_t got = inner().read(handle, buffer);
  if (Open* file = opened(handle); file != nullptr && got > 0) {
    // Moves on by the bytes actually read, which may be fewer than the buffer holds.
    file->position += static_cast<uint32_t>(got);
  }
  return got;
}

int32_t CrashFileSystem::write(platform::FileHandle handle, std::span<const std::byte> bytes) {
  Open* file = opened(handle);
  const uint64_t at = file != nullptr ? file->position : 0;
  if (!counted("write " + nameOf(handle) + " " + std::to_string(bytes.size()) + " bytes at " +
               std::to_string(at))) {
    return -1;
  }
  const int32_t put = inner().write(handle, bytes);
  if (file != nullptr && put > 0) {
    std::string& data = files_[file->file].data;
    // A write past the end fills the gap with zeros: 4 bytes at position 12 of a 10-byte file make
    // it 16 long, with bytes 10 and 11 zero.
    if (data.size() < at + static_cast<uint64_t>(put)) {
      data.resize(at + static_cast<uint64_t>(put), '\0');
    }
    std::copy_n(reinterpret_cast<const char*>(bytes.data()), put, data.begin() + static_cast<ptrdiff_t>(at));
    file->position += static_cast<uint32_t>(put);
  }
  return put;
}

int64_t CrashFileSystem::length(platform::FileHandle handle) {
  return crashed() ? -1 : inner().length(handle);
}

bool CrashFileSystem::reserve(platform::FileHandle handle, uint32_t size) {
  return !crashed() && inner().reserve(handle, size);
}

bool CrashFileSystem::preallocate(platform::FileHandle handle, uint32_t size) {
  return !crashed() && inner().preallocate(handle, size);
}

bool CrashFileSystem::truncate(platform::FileHandle handle, uint32_t length) {
  if (!counted("truncate " + nameOf(handle) + " to " + std::to_string(length)) ||
      !inner().truncate(handle, length)) {
    return false;
  }
  if (Open* file = opened(handle)) {
    // Lengthens with zeros as well as shortens. The flushed bytes keep their old length until the
    // next flush().
    files_[file->file].data.resize(length);
  }
  return true;
}

bool CrashFileSystem::flush(platform::FileHandle handle) {
  if (!counted("flush " + nameOf(handle)) || !inner().flush(handle)) {
    return false;
  }
  if (Open* file = opened(handle)) {
    // Only the contents become durable; a name still in pending_ needs flushDirectory() as well.
    files_[file->file].durable = files_[file->file].data;
  }
  return true;
}

bool CrashFileSystem::startFlush(platform::FileHandle handle) {
  return !crashed() && inner().startFlush(handle);
}

bool CrashFileSystem::flushBehindWrites(platform::FileHandle handle) {
  return !crashed() && inner().flushBehindWrites(handle);
}

// The changes of that one directory reach stable storage, in order; those of others stay pending.
bool CrashFileSystem::flushDirectory(std::string_view name) {
  if (!counted("flushDirectory " + std::string(name)) || !inner().flushDirectory(name)) {
    return false;
  }
  // The argument names an entry, and its parent is the directory flushed: "sub/a.dat" flushes the
  // changes in "sub".
  const std::string directory = directoryOf(normalised(name));
  std::vector<DirectoryChange> others;
  for (DirectoryChange& change : pending_) {
    // A move between two directories becomes durable as a whole when either one is flushed.
    if (directoryOf(change.name) == directory ||
        (!change.to.empty() && directoryOf(change.to) == directory)) {
      (void)apply(durable_, change);
    } else {
      others.push_back(std::move(change));
    }
  }
  pending_ = std::move(others);
  return true;
}

std::vector<platform::DirEntry> CrashFileSystem::find(std::string_view pattern, uint8_t attributes) {
  if (crashed()) {
    return {};
  }
  return inner().find(pattern, attributes);
}

int CrashFileSystem::remove(std::string_view name) {
  constexpr int kAccessDenied = 5;
  if (!counted("remove " + std::string(name))) {
    return kAccessDenied;
  }
  const std::optional<std::string> entry = entryFor(live_, name);
  const int code = inner().remove(name);
  if (code == 0 && entry) {
    // Only the name goes. The file stays in files_, since durable_ may still hold the name and an
    // open handle may still use the file.
    pending_.push_back(DirectoryChange{DirectoryChange::Kind::Remove, *entry, {}, live_.at(*entry)});
    live_.erase(*entry);
  }
  return code;
}

bool CrashFileSystem::setAttributes(std::string_view name, uint8_t attributes) {
  return !crashed() && inner().setAttributes(name, attributes);
}

bool CrashFileSystem::rename(std::string_view from, std::string_view to) {
  if (!counted("rename " + std::string(from) + " " + std::string(to))) {
    return false;
  }
  const std::optional<std::string> entry = entryFor(live_, from);
  if (!inner().rename(from, to)) {
    return false;
  }
  if (entry) {
    pending_.push_back(
        DirectoryChange{DirectoryChange::Kind::Rename, *entry, normalised(to), live_.at(*entry)});
    (void)apply(live_, pending_.back());
  }
  return true;
}

bool CrashFileSystem::replace(std::string_view from, std::string_view to) {
  if (!counted("replace " + std::string(from) + " " + std::string(to))) {
    return false;
  }
  const std::optional<std::string> entry = entryFor(live_, from);
  // Takes the spelling of an existing target, so replacing onto "a.dat" where "A.DAT" exists
  // overwrites that entry and adds no second one.
  const std::string target = entryFor(live_, to).value_or(normalised(to));
  if (!inner().replace(from, to)) {
    return false;
  }
  if (entry) {
    const size_t file = live_.at(*entry);
    pending_.push_back(DirectoryChange{DirectoryChange::Kind::Replace, *entry, target, file});
    (void)apply(live_, pending_.back());
  }
  return true;
}

bool CrashFileSystem::link(std::string_view from, std::string_view to) {
  if (!counted("link " + std::string(from) + " " + std::string(to))) {
    return false;
  }
  const std::optional<std::string> entry = entryFor(live_, from);
  if (!inner().link(from, to)) {
    return false;
  }
  if (entry) {
    // Both names now share one index, so a later write or flush through either shows under both.
    pending_.push_back(
        DirectoryChange{DirectoryChange::Kind::Link, *entry, normalised(to), live_.at(*entry)});
    (void)apply(live_, pending_.back());
  }
  return true;
}

bool CrashFileSystem::fileIdentity(platform::FileHandle handle, platform::FileIdentity& identity) {
  return !crashed() && inner().fileIdentity(handle, identity);
}

int CrashFileSystem::nameIdentity(std::string_view name, platform::FileIdentity& identity) {
  return crashed() ? EIO : inner().nameIdentity(name, identity);
}

int CrashFileSystem::lastError(platform::FileHandle handle) const {
  return crashed() ? EIO : inner().lastError(handle);
}

bool CrashFileSystem::sameFile(std::string_view first, std::string_view second) {
  return !crashed() && inner().sameFile(first, second);
}

}  // namespace rozudida::testing
