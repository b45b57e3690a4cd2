/*
 * Every overridden call goes through fails() first, which numbers it among the calls of its kind
 * and compares that number with the plans; a call that gets past this check goes to inner(), whole
 * or shortened. Single-kind faults and short transfers are kept as absolute call numbers, group
 * faults as countdowns. All of them rest on the same counts, so a plan reaches only calls made
 * after it.
 */
#include "faulty_file_system.h"

#include <algorithm>

namespace rozudida::testing {

using platform::FileHandle;
using platform::kNoFile;

namespace {
// Write is enumerator 5, so its bit is 32. A mask has room for enumerators 0 to 31; a shift by 32
// would be undefined.
uint32_t bit(FileOp op) { return uint32_t{1} << static_cast<unsigned>(op); }
}  // namespace

// With 3 writes already made, failAt(Write, 2) stores 5, and the write that brings the count to 5
// fails. Later writes pass, as the count has moved on.
void FaultyFileSystem::failAt(FileOp op, int n) { faults_.emplace_back(op, count(op) + n); }

void FaultyFileSystem::failAtNth(int n, std::initializer_list<FileOp> ops) {
  uint32_t mask = 0;
  for (FileOp op : ops) {
    // A kind listed twice sets the same bit, so its calls still count once.
    mask |= bit(op);
  }
  groupFaults_.push_back(GroupFault{mask, n});
}

void FaultyFileSystem::shortWriteAt(int n, int32_t bytes) {
  // One plan is held at a time: a second call replaces the first.
  shortWriteFrom_ = count(FileOp::Write) + n;
  shortWriteBytes_ = bytes;
}

void FaultyFileSystem::shortReadAt(int n, int32_t bytes) {
  shortReadAt_ = count(FileOp::Read) + n;
  shortReadBytes_ = bytes;
}

int FaultyFileSystem::count(std::initializer_list<FileOp> ops) const {
  int total = 0;
  for (FileOp op : ops) {
    total += count(op);
  }
  return total;
}

void FaultyFileSystem::clearFaults() {
  // The counts and the plans go together: an absolute number left from before the reset would come
  // due a second time.
  counts_.fill(0);
  faults_.clear();
  groupFaults_.clear();
  shortWriteFrom_ = 0;
  shortReadAt_ = 0;
}

bool FaultyFileSystem::fails(FileOp op) {
  // Counted before any check, so a call that fails uses up its number too.
  const int number = ++counts_[static_cast<size_t>(op)];
  bool fail = std::any_of(faults_.begin(), faults_.end(),
                          [&](const auto& fault) { return fault.first == op && fault.second == number; });
  // No early return when a fault is already found: each group must see this call, or its countdown
  // would lag. With {Read, Write} and n = 3, the calls read, seek, write, write leave 2, 2, 1, 0,
  // and the last one fails. At 0 the group is spent.
  for (GroupFault& fault : groupFaults_) {
    if ((fault.mask & bit(op)) != 0 && fault.remaining > 0 && --fault.remaining == 0) {
      fail = true;
    }
  }
  return fail;
}

FileHandle FaultyFileSystem::open(std::string_view name, uint8_t mode) {
  return fails(FileOp::Open) ? kNoFile : inner().open(name, mode);
}

FileHandle FaultyFileSystem::create(std::string_view name, const platform::NewFileRights& rights) {
  return fails(FileOp::Create) ? kNoFile : inner().create(name, rights);
}

bool FaultyFileSystem::close(FileHandle handle) {
  if (fails(FileOp::Close)) {
    // The handle stays open inside, as when the host refuses a close; the destructor of the
    // inner file system releases it.
    return false;
  }
  return inner().close(handle);
}

bool FaultyFileSystem::seek(FileHandle handle, uint32_t position) {
  return fails(FileOp::Seek) ? false : inner().seek(handle, position);
}

int32_t FaultyFileSystem::read(FileHandle handle, std::span<std::byte> buffer) {
  if (fails(FileOp::Read)) {
    return -1;
  }
  // No test for 0 is needed, since the count is at least 1 here. A read that failed above on this
  // same number uses up the short read.
  if (count(FileOp::Read) == shortReadAt_) {
    const size_t given = std::min(buffer.size(), static_cast<size_t>(shortReadBytes_));
    return given == 0 ? 0 : inner().read(handle, buffer.first(given));
  }
  return inner().read(handle, buffer);
}

int32_t FaultyFileSystem::write(FileHandle handle, std::span<const std::byte> bytes) {
  if (fails(FileOp::Write)) {
    return -1;
  }
  // The test for 0 matters because every count is >= 0. The limit holds for each write, not for
  // their sum.
  if (shortWriteFrom_ != 0 && count(FileOp::Write) >= shortWriteFrom_) {
    const size_t stored = std::min(bytes.size(), static_cast<size_t>(shortWriteBytes_));
    return stored == 0 ? 0 : inner().write(handle, bytes.first(stored));
  }
  return inner().write(handle, bytes);
}

int64_t FaultyFileSystem::length(FileHandle handle) {
  return fails(FileOp::Length) ? -1 : inner().length(handle);
}

bool FaultyFileSystem::reserve(FileHandle handle, uint32_t size) {
  return fails(FileOp::Reserve) ? false : inner().reserve(handle, size);
}

bool FaultyFileSystem::truncate(FileHandle handle, uint32_t length) {
  return fails(FileOp::Truncate) ? false : inner().truncate(handle, length);
}

bool FaultyFileSystem::preallocate(FileHandle handle, uint32_t size) {
  return fails(FileOp::Preallocate) ? false : inner().preallocate(handle, size);
}

bool FaultyFileSystem::flush(FileHandle handle) {
  return fails(FileOp::Flush) ? false : inner().flush(handle);
}

bool FaultyFileSystem::startFlush(FileHandle handle) {
  // Counted apart from flush(), so a fault planned for Flush does not touch it; failAtNth() can
  // cover both.
  return fails(FileOp::StartFlush) ? false : inner().startFlush(handle);
}

bool FaultyFileSystem::flushDirectory(std::string_view name) {
  return fails(FileOp::FlushDirectory) ? false : inner().flushDirectory(name);
}

std::vector<platform::DirEntry> FaultyFileSystem::find(std::string_view pattern, uint8_t attributes) {
  if (fails(FileOp::Find)) {
    return {};
  }
  return inner().find(pattern, attributes);
}

int FaultyFileSystem::remove(std::string_view name) {
  return fails(FileOp::Remove) ? 5 : inner().remove(name);
}

bool FaultyFileSystem::setAttributes(std::string_view name, uint8_t attributes) {
  return fails(FileOp::SetAttributes) ? false : inner().setAttributes(name, attributes);
}

bool FaultyFileSystem::rename(std::string_view from, std::string_view to) {
  return fails(FileOp::Rename) ? false : inner().rename(from, to);
}

bool FaultyFileSystem::replace(std::string_view from, std::string_view to) {
  return fails(FileOp::Replace) ? false : inner().replace(from, to);
}

bool FaultyFileSystem::link(std::string_view from, std::string_view to) {
  return fails(FileOp::Link) ? false : inner().link(from, to);
}

}  // namespace rozudida::testing
