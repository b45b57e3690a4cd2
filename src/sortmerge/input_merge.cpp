#include "sortmerge/input_merge.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace rozudida::sortmerge {
namespace {

// Bytes of one input read at a time. The blocks of two inputs and the output block stay in the
// processor's caches, so each record is copied from cache to cache; larger blocks spill to memory
// and the merge runs slower, smaller ones cost more calls.
constexpr size_t kInputBlock = size_t{256} << 10;

}  // namespace

InputMerge::~InputMerge() { (void)closeAll(); }

SortStatus InputMerge::closeAll() {
  SortStatus status = SortStatus::Ok;
  for (int i = 0; i < inputs_; ++i) {
    Source& source = sources_[i];
    if (source.handle != platform::kNoFile) {
      if (!files_.close(source.handle)) {
        status = SortStatus::CannotCloseInput;
      }
      source.handle = platform::kNoFile;
    }
  }
  return status;
}

SortStatus InputMerge::open(std::span<const std::string_view> names, std::span<std::byte> arena) {
  assert(!names.empty() && names.size() <= static_cast<size_t>(kMaxInputs));
  const size_t length = layout_.recordLength;
  const size_t share = std::min(arena.size() / names.size(), kInputBlock) / length * length;
  assert(share >= length);
  last_.assign(length * names.size(), std::byte{0});
  inputs_ = static_cast<int>(names.size());
  for (int i = 0; i < inputs_; ++i) {
    Source& source = sources_[i];
    source.buffer = arena.data() + share * static_cast<size_t>(i);
    source.capacity = share;
    source.handle = files_.open(names[static_cast<size_t>(i)], openMode_);
    if (source.handle == platform::kNoFile) {
      return SortStatus::CannotOpenInput;
    }
    const int64_t bytes = files_.length(source.handle);
    if (bytes < 0) {
      return SortStatus::CannotReadInput;
    }
    recordsHeld_ += static_cast<uint64_t>(bytes) / length;
    SortStatus status = refill(i);
    if (status != SortStatus::Ok || !inOrder_) {
      return status;
    }
  }
  return SortStatus::Ok;
}

bool InputMerge::keyOrdered(const std::byte* last, const std::byte* records, size_t count) const {
  const size_t length = layout_.recordLength;
  auto before = [this](const std::byte* x, const std::byte* y) {
    const uint64_t xKey = keyPrefix(x, layout_);
    const uint64_t yKey = keyPrefix(y, layout_);
    return xKey < yKey || (xKey == yKey && compareKeyRest(x, y, layout_) < 0);
  };
  if (count == 0) {
    return true;
  }
  if (last != nullptr && before(records, last)) {
    return false;
  }
  const std::byte* end = records + length * count;
  if (layout_.keyLength <= kKeyPrefixBytes) {
    // The prefix is the whole key: one comparison of numbers a record.
    uint64_t previous = keyPrefix(records, layout_);
    for (const std::byte* record = records + length; record < end; record += length) {
      const uint64_t key = keyPrefix(record, layout_);
      if (key < previous) {
        return false;
      }
      previous = key;
    }
    return true;
  }
  for (const std::byte* record = records + length; record < end; record += length) {
    if (before(record, record - length)) {
      return false;
    }
  }
  return true;
}

SortStatus InputMerge::refill(int input) {
  Source& source = sources_[input];
  const size_t length = layout_.recordLength;
  if (source.whole > 0) {
    std::memcpy(lastRecord(input), source.buffer + source.whole - length, length);
    source.hasLast = true;
  }
  // The bytes of an incomplete record go to the front; the read goes on after them.
  const size_t tail = source.filled - source.whole;
  std::memmove(source.buffer, source.buffer + source.whole, tail);
  source.filled = tail;
  source.whole = 0;
  while (source.whole == 0) {
    const int32_t got = files_.read(
        source.handle, std::span<std::byte>(source.buffer + source.filled, source.capacity - source.filled));
    if (got < 0) {
      return SortStatus::CannotReadInput;
    }
    if (got == 0) {
      // The bytes of a trailing incomplete record are not a record.
      source.ended = true;
      source.filled = 0;
      const bool closed = files_.close(source.handle);
      source.handle = platform::kNoFile;
      stretch_[input].start(0, 0, source.buffer, layout_);
      return closed ? SortStatus::Ok : SortStatus::CannotCloseInput;
    }
    source.filled += static_cast<size_t>(got);
    source.whole = source.filled / length * length;
  }
  const size_t records = source.whole / length;
  recordsRead_ += static_cast<int64_t>(records);
  if (!keyOrdered(source.hasLast ? lastRecord(input) : nullptr, source.buffer, records)) {
    inOrder_ = false;
    return SortStatus::Ok;
  }
  stretch_[input].start(0, static_cast<uint32_t>(records), source.buffer, layout_);
  return SortStatus::Ok;
}

SortStatus InputMerge::mergeInto(RecordWriter& out, ProgressLine& progress) {
  BlockAppender emit(out);
  progress.show(kPhaseReading, recordsRead_);
  for (;;) {
    int live = 0;
    int lastLive = 0;
    for (int i = 0; i < inputs_; ++i) {
      if (!stretch_[i].live() && !sources_[i].ended) {
        const int64_t before = recordsRead_;
        SortStatus status = refill(i);
        if (status != SortStatus::Ok || !inOrder_) {
          return status;
        }
        if (recordsRead_ != before) {
          progress.show(kPhaseReading, recordsRead_);
        }
      }
      if (stretch_[i].live()) {
        ++live;
        lastLive = i;
      }
    }
    SortStatus status = SortStatus::Ok;
    if (live == 0) {
      break;
    }
    if (live == 1) {
      status = drainStretch(stretch_[lastLive], layout_, emit);
    } else if (inputs_ == 2) {
      status = mergeTwoStretches(stretch_, layout_, emit);
    } else {
      status = mergeManyStretches(stretch_, inputs_, layout_, emit);
    }
    if (status != SortStatus::Ok) {
      return status;
    }
  }
  emit.finish();
  return SortStatus::Ok;
}

}  // namespace rozudida::sortmerge
