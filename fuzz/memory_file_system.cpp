/*
 * Serves the file-system calls from two tables: a map from upper-cased name to contents, and a
 * vector of handle slots that refer to a file by its key. Name-based calls go through keyOf to the
 * map, and handle-based ones through lookup to the slot and then on to the map. open and create
 * end in adopt, which hands out the slot; close frees it by emptying its key. read, write and
 * reserve also share one countdown to the planned failure.
 */
#include "memory_file_system.h"

#include <algorithm>
#include <cstring>

#include "platform/dos_names.h"

namespace rozudida::fuzz {

namespace {
// Handles start above the old platform's five standard devices, as HostFileSystem's do.
constexpr platform::FileHandle kFirstHandle = 5;
constexpr size_t kMaxHandles = 64;
}  // namespace

// Folds only ASCII letters, whatever the locale; all other bytes stay as they are.
std::string MemoryFileSystem::keyOf(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return key;
}

// An existing entry is overwritten in place, so handles open on it keep their position and see the
// new bytes. A read-only mark is cleared.
void MemoryFileSystem::putFile(std::string_view name, std::string_view bytes) {
  File& file = files_[keyOf(name)];
  file.name = std::string(name);
  file.bytes.assign(reinterpret_cast<const std::byte*>(bytes.data()),
                    reinterpret_cast<const std::byte*>(bytes.data()) + bytes.size());
  file.readOnly = false;
}

std::string MemoryFileSystem::fileBytes(std::string_view name) const {
  const auto it = files_.find(keyOf(name));
  if (it == files_.end()) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(it->second.bytes.data()), it->second.bytes.size());
}

bool MemoryFileSystem::exists(std::string_view name) const { return files_.count(keyOf(name)) != 0; }

size_t MemoryFileSystem::openHandles() const {
  return static_cast<size_t>(
      std::count_if(handles_.begin(), handles_.end(), [](const Handle& h) { return !h.key.empty(); }));
}

// The pointer goes into handles_, so it must not be kept across adopt, whose push_back may move
// the slots. Handle 5 is slot 0.
MemoryFileSystem::Handle* MemoryFileSystem::lookup(platform::FileHandle handle) {
  if (handle < kFirstHandle || static_cast<size_t>(handle - kFirstHandle) >= handles_.size()) {
    return nullptr;
  }
  Handle& h = handles_[static_cast<size_t>(handle - kFirstHandle)];
  // A handle whose file was removed or renamed under it reads as closed.
  return h.key.empty() || files_.count(h.key) == 0 ? nullptr : &h;
}

// The lowest free slot is taken first, so a closed handle's number comes back. The key must not be
// empty, or the slot would still count as free.
platform::FileHandle MemoryFileSystem::adopt(std::string key, bool writable) {
  for (size_t i = 0; i < handles_.size(); ++i) {
    if (handles_[i].key.empty()) {
      handles_[i] = Handle{std::move(key), 0, writable};
      return static_cast<platform::FileHandle>(kFirstHandle + i);
    }
  }
  if (handles_.size() >= kMaxHandles) {
    return platform::kNoFile;
  }
  handles_.push_back(Handle{std::move(key), 0, writable});
  return static_cast<platform::FileHandle>(kFirstHandle + handles_.size() - 1);
}

// With 3 planned, the count goes 3, 2, 1 and the third call fails; it then rests at 0, so the
// fault strikes once.
bool MemoryFileSystem::transferFails() {
  if (transfersToFailure_ == 0) {
    return false;
  }
  return --transfersToFailure_ == 0;
}

platform::FileHandle MemoryFileSystem::open(std::string_view name, uint8_t mode) {
  const std::string key = keyOf(name);
  const auto it = files_.find(key);
  const bool writable = (mode & platform::open_mode::kAccessMask) != platform::open_mode::kRead;
  if (it == files_.end() || (writable && it->second.readOnly)) {
    return platform::kNoFile;
  }
  return adopt(key, writable);
}

platform::FileHandle MemoryFileSystem::create(std::string_view name,
                                              const platform::NewFileRights& /*rights*/) {
  ++changes_;
  const std::string key = keyOf(name);
  if (name.empty() || files_.count(key) != 0) {
    return platform::kNoFile;  // only a new file is created, as on the host
  }
  File& file = files_[key];
  file.name = std::string(name);
  return adopt(key, true);
}

bool MemoryFileSystem::close(platform::FileHandle handle) {
  Handle* h = lookup(handle);
  if (h == nullptr) {
    return false;
  }
  h->key.clear();
  return true;
}

// Any position is accepted, even past the end: a read there returns 0, and a write fills the gap
// with zeros.
bool MemoryFileSystem::seek(platform::FileHandle handle, uint32_t position) {
  Handle* h = lookup(handle);
  if (h == nullptr) {
    return false;
  }
  h->position = position;
  return true;
}

int32_t MemoryFileSystem::read(platform::FileHandle handle, std::span<std::byte> buffer) {
  Handle* h = lookup(handle);
  if (h == nullptr || transferFails()) {
    return -1;
  }
  const std::vector<std::byte>& bytes = files_.at(h->key).bytes;
  if (h->position >= bytes.size()) {
    return 0;
  }
  // A read across the end is cut short: 20 bytes in the file, position 16 and a buffer of 10 give
  // 4.
  const size_t count = std::min<size_t>(buffer.size(), bytes.size() - h->position);
  if (count == 0) {
    return 0;
  }
  std::memcpy(buffer.data(), bytes.data() + h->position, count);
  h->position += static_cast<uint32_t>(count);
  return static_cast<int32_t>(count);
}

int32_t MemoryFileSystem::write(platform::FileHandle handle, std::span<const std::byte> bytes) {
  Handle* h = lookup(handle);
  ++changes_;
  // The planned fault is tested last, so a write refused for its handle does not use up a count.
  if (h == nullptr || !h->writable || transferFails()) {
    return -1;
  }
  std::vector<std::byte>& data = files_.at(h->key).bytes;
  // Summed in 64 bits: position 0xFFFFFFF0 plus 32 bytes would wrap to 0x10 in 32 bits and slip
  // under the cap.
  const uint64_t end = uint64_t{h->position} + bytes.size();
  if (end > maxFileSize_) {
    return -1;
  }
  // An empty write ends here, so it neither extends the file to the position nor passes memcpy a
  // null pointer.
  if (bytes.empty()) {
    return 0;
  }
  if (end > data.size()) {
    data.resize(static_cast<size_t>(end));
  }
  std::memcpy(data.data() + h->position, bytes.data(), bytes.size());
  h->position = static_cast<uint32_t>(end);
  return static_cast<int32_t>(bytes.size());
}

int64_t MemoryFileSystem::length(platform::FileHandle handle) {
  Handle* h = lookup(handle);
  return h == nullptr ? -1 : static_cast<int64_t>(files_.at(h->key).bytes.size());
}

bool MemoryFileSystem::reserve(platform::FileHandle handle, uint32_t size) {
  Handle* h = lookup(handle);
  ++changes_;
  // Unlike in write, a size over the cap is refused before the transfer is counted.
  if (h == nullptr || !h->writable || size > maxFileSize_ || transferFails()) {
    return false;
  }
  return true;  // the length stays as it is, as on the host; space is never short here
}

// Results come in the order of the upper-cased names, and the attribute filter is ignored.
std::vector<platform::DirEntry> MemoryFileSystem::find(std::string_view pattern, uint8_t) {
  std::vector<platform::DirEntry> found;
  for (const auto& [key, file] : files_) {
    if (platform::wildcardMatch(pattern, file.name)) {
      found.push_back(platform::DirEntry{
          file.name, file.name, static_cast<uint8_t>(file.readOnly ? platform::attribute::kReadOnly : 0),
          file.bytes.size()});
    }
  }
  return found;
}

int MemoryFileSystem::remove(std::string_view name) {
  ++changes_;
  const auto it = files_.find(keyOf(name));
  if (it == files_.end()) {
    return 2;
  }
  if (it->second.readOnly) {
    return 5;
  }
  files_.erase(it);
  return 0;
}

// Only the read-only bit is kept. Handles already open for writing can still write, as their right
// was fixed at open.
bool MemoryFileSystem::setAttributes(std::string_view name, uint8_t attributes) {
  ++changes_;
  const auto it = files_.find(keyOf(name));
  if (it == files_.end()) {
    return false;
  }
  it->second.readOnly = (attributes & platform::attribute::kReadOnly) != 0;
  return true;
}

// A new name that differs only in case has the same key, so it is refused as taken.
bool MemoryFileSystem::rename(std::string_view from, std::string_view to) {
  ++changes_;
  const auto source = files_.find(keyOf(from));
  if (source == files_.end() || files_.count(keyOf(to)) != 0) {
    return false;
  }
  // The contents are moved out first because erase destroys the entry.
  File file = std::move(source->second);
  files_.erase(source);
  file.name = std::string(to);
  files_[keyOf(to)] = std::move(file);
  return true;
}

bool MemoryFileSystem::replace(std::string_view from, std::string_view to) {
  ++changes_;
  const auto source = files_.find(keyOf(from));
  const auto target = files_.find(keyOf(to));
  if (source == files_.end() || (target != files_.end() && target->second.readOnly)) {
    return false;
  }
  // Both names lead to one entry, which stays as it is, stored spelling included.
  if (source == target) {
    return true;
  }
  File file = std::move(source->second);
  files_.erase(source);
  file.name = std::string(to);
  // Handles open on the target name carry on with the new contents, as they hold only the key.
  files_[keyOf(to)] = std::move(file);
  return true;
}

}  // namespace rozudida::fuzz
