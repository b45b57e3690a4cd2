#include "sortmerge/input_merge.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/error_text.h"

namespace rozudida::sortmerge {
namespace {

// Bytes of one input read at a time: the blocks stay in the processor's caches, so each record is
// copied from cache to cache.
constexpr size_t kInputBlock = size_t{256} << 10;
// An output half holds this many steps' worth of records (a block of every input) at the most, so
// that it is written in large pieces: fewer calls, and a file the host sees growing by large
// writes.
constexpr size_t kOutputBlocks = 4;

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
  const size_t count = names.size();
  // The arena: two buffers an input, then the two output halves, each as large as kOutputBlocks
  // steps of the largest kind, or what is left.
  const size_t share = std::max(
      std::min(arena.size() / (2 * count + 2 * kOutputBlocks * count), kInputBlock) / length * length,
      length);
  const size_t inputBytes = 2 * count * share;
  assert(arena.size() >= inputBytes + 2 * count * share);
  half_ = std::min((arena.size() - inputBytes) / 2, kOutputBlocks * count * share) / length * length;
  step_ = count * share;
  output_[0] = arena.data() + inputBytes;
  output_[1] = output_[0] + half_;
  inputs_ = static_cast<int>(count);
  for (int i = 0; i < inputs_; ++i) {
    Source& source = sources_[i];
    source.current.data = arena.data() + 2 * share * static_cast<size_t>(i);
    source.next.data = source.current.data + share;
    source.capacity = share;
    source.handle = files_.open(names[static_cast<size_t>(i)], openMode_);
    if (source.handle == platform::kNoFile) {
      return fileFailure(files_, platform::kNoFile, SortStatus::CannotOpenInput);
    }
    const int64_t bytes = files_.length(source.handle);
    if (bytes < 0) {
      return fileFailure(files_, source.handle, SortStatus::CannotReadInput);
    }
    source.left = static_cast<uint64_t>(bytes) / length * length;
    recordsHeld_ += source.left / length;
    SortStatus status = readBlock(source, Block{}, source.current, recordsRead_);
    if (status != SortStatus::Ok) {
      return status;
    }
    if (source.outOfOrder) {
      inOrder_ = false;
      return SortStatus::Ok;
    }
    stretch_[i].start(0, static_cast<uint32_t>(source.current.whole / length), source.current.data, layout_);
  }
  return SortStatus::Ok;
}

bool InputMerge::keyOrdered(const std::byte* last, const Block& block) const {
  const size_t length = layout_.recordLength;
  auto before = [this](const std::byte* x, const std::byte* y) {
    return compareKeys(keyPrefix(x, layout_), x, keyPrefix(y, layout_), y, layout_) < 0;
  };
  const std::byte* records = block.data;
  const std::byte* end = records + block.whole;
  if (records == end) {
    return true;
  }
  if (last != nullptr && before(records, last)) {
    return false;
  }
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

SortStatus InputMerge::readBlock(Source& source, const Block& after, Block& into, int64_t& records) {
  const size_t length = layout_.recordLength;
  // The bytes of an incomplete record go to the front; the read goes on after them. `after` may
  // be being merged meanwhile: only its bytes are read here.
  const size_t tail = after.filled - after.whole;
  if (tail > 0) {
    std::memcpy(into.data, after.data + after.whole, tail);
  }
  into.filled = tail;
  into.whole = 0;
  while (into.whole == 0) {
    if (source.left == 0) {
      // Every whole record it held when opened has been read; reads end at the last one.
      assert(tail == 0);
      source.ended = true;
      const bool closed = files_.close(source.handle);
      source.handle = platform::kNoFile;
      return closed ? SortStatus::Ok : SortStatus::CannotCloseInput;
    }
    const size_t request =
        static_cast<size_t>(std::min<uint64_t>(source.capacity - into.filled, source.left));
    const int32_t got = files_.read(source.handle, std::span<std::byte>(into.data + into.filled, request));
    if (got < 0) {
      return fileFailure(files_, source.handle, SortStatus::CannotReadInput);
    }
    if (got == 0) {
      files_.noteFailure(source.handle, platform::kShorterThanOpened);
      return SortStatus::CannotReadInput;
    }
    source.left -= static_cast<uint64_t>(got);
    into.filled += static_cast<size_t>(got);
    into.whole = into.filled / length * length;
  }
  records += static_cast<int64_t>(into.whole / length);
  const std::byte* last = after.whole > 0 ? after.data + after.whole - length : nullptr;
  source.outOfOrder = !keyOrdered(last, into);
  return SortStatus::Ok;
}

SortStatus InputMerge::readAndWrite(RecordWriter& out, std::span<const std::byte> pending, int64_t& records) {
  SortStatus status = out.writeRecords(pending);
  for (int i = 0; i < inputs_ && status == SortStatus::Ok; ++i) {
    Source& source = sources_[i];
    if (source.nextRead || source.ended) {
      continue;
    }
    status = readBlock(source, source.current, source.next, records);
    if (status != SortStatus::Ok || source.outOfOrder) {
      break;
    }
    source.nextRead = !source.ended;
  }
  return status;
}

size_t InputMerge::mergeStep(std::byte* to) {
  const uint32_t length = layout_.recordLength;
  std::byte* const start = to;
  auto emit = [&to, length](uint32_t, const std::byte* record) {
    copyRecord(to, record, length);
    to += length;
    return SortStatus::Ok;
  };
  int live = 0;
  int lastLive = 0;
  for (int i = 0; i < inputs_; ++i) {
    if (stretch_[i].live()) {
      ++live;
      lastLive = i;
    }
  }
  if (live == 1) {
    // The other inputs are used up: the rest of this block goes as it is.
    Stretch& s = stretch_[lastLive];
    const size_t bytes = size_t{s.end - s.head} * length;
    std::memcpy(to, s.at, bytes);
    s.head = s.end;
    return bytes;
  }
  // The emit cannot fail: `to` holds every record of the blocks at hand.
  if (live == 2 && inputs_ == 2) {
    (void)mergeTwoStretches(stretch_, layout_, emit);
  } else if (live > 0) {
    (void)mergeManyStretches(stretch_, inputs_, layout_, emit);
  }
  return static_cast<size_t>(to - start);
}

SortStatus InputMerge::mergeInto(RecordWriter& out, ProgressLine& progress) {
  const size_t length = layout_.recordLength;
  int filling = 0;     // the output half the merge steps fill
  size_t filled = 0;   // bytes merged into it so far
  size_t pending = 0;  // bytes of the other half merged and not yet written
  progress.show(kPhaseReading, recordsRead_);
  for (;;) {
    bool merging = false;
    bool reading = false;
    for (int i = 0; i < inputs_; ++i) {
      merging |= stretch_[i].live();
      reading |= !sources_[i].nextRead && !sources_[i].ended;
    }
    if (!merging && !reading && pending == 0) {
      if (filled == 0) {
        return SortStatus::Ok;
      }
      // The last records, written by a step of their own.
      pending = filled;
      filled = 0;
      filling = 1 - filling;
    }
    int64_t records = 0;  // read by this step
    if (pending > 0 || reading) {
      const SortStatus status =
          readAndWrite(out, std::span<const std::byte>(output_[1 - filling], pending), records);
      recordsRead_ += records;
      if (status != SortStatus::Ok) {
        return status;
      }
    }
    const size_t merged = merging ? mergeStep(output_[filling] + filled) : 0;
    if (records > 0) {
      progress.show(kPhaseReading, recordsRead_);
    }
    for (int i = 0; i < inputs_; ++i) {
      Source& source = sources_[i];
      if (source.outOfOrder) {
        inOrder_ = false;
        return SortStatus::Ok;
      }
      // A block used up gives way to the next one, read ahead.
      if (!stretch_[i].live() && source.nextRead) {
        std::swap(source.current, source.next);
        source.nextRead = false;
        stretch_[i].start(0, static_cast<uint32_t>(source.current.whole / length), source.current.data,
                          layout_);
      }
      // No input may fall behind: one with records to come always has a block at hand.
      assert(stretch_[i].live() || source.ended);
    }
    // The other half has been written. The filling half goes to be written once it could not hold
    // another step.
    pending = 0;
    filled += merged;
    if (half_ - filled < step_) {
      pending = filled;
      filled = 0;
      filling = 1 - filling;
    }
  }
}

}  // namespace rozudida::sortmerge
