#include "sortmerge/load_filler.h"

#include <algorithm>

#include "platform/error_text.h"
#include "sortmerge/record_writer.h"

namespace rozudida::sortmerge {

namespace {

// With several workers, the pages of the load a read is about to fill are made resident this many
// bytes ahead, by all workers at once, in pieces of kTouchPiece (a huge page, so that no two
// workers wait on the same one): the kernel clears each new page before the read copies into it,
// and one thread clearing a large load costs more than the copy. Far ahead, in few hand-overs:
// where freed memory goes back to a virtual machine's host, clearing it again is slow, and
// the sort step of 2 x 2 M records right after a program that freed 1 GB took 107 ms instead of
// 158 ms (medians of 10) with 256 MiB ahead rather than 16 MiB; on a quiet machine, the same.
constexpr size_t kTouchAhead = size_t{256} << 20;
constexpr size_t kTouchPiece = size_t{2} << 20;

}  // namespace

bool LoadFiller::allocate(uint32_t capacity) {
  capacity_ = capacity;
  records_ = allocateLarge<std::byte>(size_t{capacity_} * layout_.recordLength);
  return static_cast<bool>(records_);
}

SortStatus LoadFiller::openNextInput() {
  input_ = files_.open(inputs_[nextInput_++], inputOpenMode_);
  if (input_ == platform::kNoFile) {
    return fileFailure(files_, platform::kNoFile, SortStatus::CannotOpenInput);
  }
  inputOffset_ = 0;
  partial_ = 0;
  // What the input holds is fixed here: its whole records as it is opened, no more (bytes another
  // program appends are not read), and no fewer (a read that ends before is a failed read).
  const int64_t length = files_.length(input_);
  if (length < 0) {
    return fileFailure(files_, input_, SortStatus::CannotReadInput);
  }
  inputLength_ = static_cast<uint64_t>(length) / layout_.recordLength * layout_.recordLength;
  return SortStatus::Ok;
}

void LoadFiller::touchAhead(size_t end) {
  if (end <= touched_ || workers_.threads() == 1) {
    return;
  }
  // No further than the load and this input reach: pages the load never fills stay untouched.
  const size_t loadBytes = size_t{capacity_} * layout_.recordLength;
  const uint64_t inputLeft = inputLength_ > inputOffset_ ? inputLength_ - inputOffset_ : 0;
  const size_t limit = static_cast<size_t>(std::min<uint64_t>(loadBytes, readBytes_ + inputLeft));
  // Never the bytes of an incomplete record already read.
  const size_t from = std::max(touched_, readBytes_ + partial_);
  const size_t to = std::min(limit, std::max(end, from + kTouchAhead));
  if (to <= from) {
    return;
  }
  // Pieces on multiples of kTouchPiece from the load's start, which is aligned to huge pages.
  const size_t firstPiece = from / kTouchPiece;
  const uint32_t pieces = static_cast<uint32_t>((to - 1) / kTouchPiece - firstPiece + 1);
  std::byte* const records = records_.get();
  // A cancel leaves the pieces not yet begun: the read loop then stops at once.
  workers_.run(pieces, [&](uint32_t piece, int) noexcept {
    if (cancelled()) {
      return;
    }
    const size_t first = std::max(from, (firstPiece + piece) * kTouchPiece);
    const size_t last = std::min(to, (firstPiece + piece + 1) * kTouchPiece);
    touchPages(records + first, last - first);
  });
  touched_ = to;
}

SortStatus LoadFiller::closeInput() {
  bool closed = files_.close(input_);
  input_ = platform::kNoFile;
  partial_ = 0;  // reads end at the last whole record: none is left in pieces
  return closed ? SortStatus::Ok : SortStatus::CannotCloseInput;
}

SortStatus LoadFiller::fill() {
  loaded_ = 0;
  readBytes_ = 0;
  readingSegment_ = false;
  sorter_.beginLoad();
  progress_.show(kPhaseReading, recordsRead_);
  const size_t length = layout_.recordLength;
  while (loaded_ < capacity_) {
    if (input_ == platform::kNoFile) {
      if (nextInput_ == inputs_.size()) {
        inputDone_ = true;
        break;
      }
      SortStatus status = openNextInput();
      if (status != SortStatus::Ok) {
        return status;
      }
    }
    if (!readingSegment_) {
      if (!sorter_.startSegment(records_.get() + readBytes_)) {
        return SortStatus::NoMemory;
      }
      readingSegment_ = true;
    }
    if (cancelled()) {
      return SortStatus::Cancelled;
    }
    const uint64_t inputLeft = inputLength_ - inputOffset_ - partial_;
    if (inputLeft == 0) {
      SortStatus status = closeInput();
      if (status != SortStatus::Ok) {
        return status;
      }
      continue;
    }
    // The bytes are copied into the load: a record is what the file held when it was read,
    // whatever another program does to the file afterwards.
    size_t request = static_cast<size_t>(std::min<uint64_t>(
        std::min(blockBytes_, size_t{capacity_ - loaded_} * length - partial_), inputLeft));
    touchAhead(readBytes_ + partial_ + request);
    // The load's records lie back to back from the start of records_: the sort space of the
    // records touched so far follows them.
    sorter_.touchKeySpace(static_cast<uint32_t>(touched_ / length));
    int32_t got = files_.read(input_, std::span<std::byte>(records_.get() + readBytes_ + partial_, request));
    if (got < 0) {
      return fileFailure(files_, input_, SortStatus::CannotReadInput);
    }
    if (got == 0) {
      files_.noteFailure(input_, platform::kShorterThanOpened);
      return SortStatus::CannotReadInput;
    }
    size_t bytes = partial_ + static_cast<size_t>(got);
    uint32_t whole = static_cast<uint32_t>(bytes / length);
    partial_ = bytes % length;
    // The keys are taken now, while the block is still in the cache.
    sorter_.addKeys(whole);
    loaded_ += whole;
    readBytes_ += size_t{whole} * length;
    recordsRead_ += whole;
    inputOffset_ += uint64_t{whole} * length;
    progress_.show(kPhaseReading, recordsRead_);
  }
  return SortStatus::Ok;
}

SortStatus LoadFiller::moreInput(bool& more) {
  more = false;
  for (;;) {
    if (input_ == platform::kNoFile) {
      if (nextInput_ == inputs_.size()) {
        inputDone_ = true;
        return SortStatus::Ok;
      }
      SortStatus status = openNextInput();
      if (status != SortStatus::Ok) {
        return status;
      }
    }
    if (inputOffset_ < inputLength_) {
      more = true;
      return SortStatus::Ok;
    }
    SortStatus status = closeInput();
    if (status != SortStatus::Ok) {
      return status;
    }
  }
}

SortStatus LoadFiller::reposition() {
  if (inputOffset_ > UINT32_MAX || !files_.seek(input_, static_cast<uint32_t>(inputOffset_))) {
    return SortStatus::CannotRepositionInput;
  }
  return SortStatus::Ok;
}

void LoadFiller::closeAfterFailure() {
  if (input_ != platform::kNoFile) {
    (void)files_.close(input_);
    input_ = platform::kNoFile;
  }
}

}  // namespace rozudida::sortmerge
