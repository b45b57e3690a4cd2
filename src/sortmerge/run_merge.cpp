#include "sortmerge/run_merge.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "platform/error_text.h"

namespace rozudida::sortmerge {
namespace {

// Bytes ahead of a run's current record that the merge asks the cache for: a few records.
constexpr size_t kPrefetchAhead = 256;
// The progress line moves on after this many records written by a merge.
constexpr int64_t kRecordsPerUpdate = 256;
// Read buffers larger than this gain nothing: a read of 1 MiB already costs far more in copying than
// in the call.
constexpr size_t kMaxReadBuffer = size_t{1} << 20;

}  // namespace

RunMerge::Entry RunMerge::entryOf(int run) const {
  const RunSource& source = sources_[run];
  const uint64_t tag = static_cast<uint64_t>(run) + (source.done ? kTreeLeaves : 0);
  return Entry{source.prefix, tag};
}

// Distinct prefixes, or a used-up run, settle a match by the numbers alone: which way it goes is
// a coin toss, so the result is computed, not branched on, and the tree takes it by conditional
// moves. Only equal prefixes of two live runs with longer keys look at the rest of the keys.
bool RunMerge::first(const Entry& x, const Entry& y) const {
  if (longKeys_ && x.prefix == y.prefix && (x.tag | y.tag) < kTreeLeaves) [[unlikely]] {
    const int order =
        compareKeyRest(current(static_cast<int>(x.tag)), current(static_cast<int>(y.tag)), layout_);
    if (order != 0) {
      return order < 0;
    }
  }
  return (x.prefix < y.prefix) | ((x.prefix == y.prefix) & (x.tag < y.tag));
}

RunMerge::Entry RunMerge::build() {
  Entry winner[2 * kTreeLeaves];
  for (int leaf = 0; leaf < leaves_; ++leaf) {
    winner[leaves_ + leaf] = entryOf(leaf);
  }
  for (int node = leaves_ - 1; node >= 1; --node) {
    const Entry& x = winner[2 * node];
    const Entry& y = winner[2 * node + 1];
    const bool xFirst = first(x, y);
    loser_[node] = xFirst ? y : x;
    winner[node] = xFirst ? x : y;
  }
  return winner[1];
}

RunMerge::Entry RunMerge::replay(int run) {
  // The nodes on the path depend on the run alone, so their loads do not wait for the matches.
  Entry contender = entryOf(run);
  // The swap is done with masks: compilers turn a conditional choice back into a jump.
  for (int node = (leaves_ + run) / 2; node >= 1; node /= 2) {
    const Entry other = loser_[node];
    const uint64_t swap = 0 - static_cast<uint64_t>(first(other, contender));
    const uint64_t prefixes = (other.prefix ^ contender.prefix) & swap;
    const uint64_t tags = (other.tag ^ contender.tag) & swap;
    loser_[node] = Entry{other.prefix ^ prefixes, other.tag ^ tags};
    contender = Entry{contender.prefix ^ prefixes, contender.tag ^ tags};
  }
  return contender;
}

SortStatus RunMerge::open(std::span<const RunFile> runs, std::span<std::byte> arena) {
  assert(!runs.empty() && runs.size() <= static_cast<size_t>(kMaxRuns));
  runCount_ = static_cast<int>(runs.size());
  longKeys_ = layout_.keyLength > kKeyPrefixBytes;
  // A leaf per run: the matches decide by (prefix, tag) alone, so the tree need not be complete,
  // and most paths of k leaves are then floor(log2(k)) matches long instead of ceil(log2(k)).
  leaves_ = std::max(runCount_, 2);
  size_t share =
      std::min(arena.size() / runs.size(), kMaxReadBuffer) / layout_.recordLength * layout_.recordLength;
  assert(share >= layout_.recordLength);
  for (int i = 0; i < runCount_; ++i) {
    RunSource& source = sources_[i];
    source.buffer = arena.data() + share * static_cast<size_t>(i);
    source.capacity = share;
    source.remaining = runs[i].records;
    source.handle = files_.open(runs[i].name, platform::open_mode::kRead);
    if (source.handle == platform::kNoFile) {
      return fileFailure(files_, platform::kNoFile, SortStatus::CannotReopenWorkFile);
    }
    source.done = false;
    SortStatus status = refill(source);
    if (status != SortStatus::Ok) {
      return status;
    }
  }
  return SortStatus::Ok;
}

// Fills the buffer with the next whole records of the run; marks the run done (closing it) when it
// holds no more. A short read is read on; one that comes to the end of the file before the records
// written to the run is a failure.
SortStatus RunMerge::refill(RunSource& source) {
  source.filled = 0;
  source.position = 0;
  size_t wanted =
      static_cast<size_t>(std::min<uint64_t>(source.remaining * layout_.recordLength, source.capacity));
  while (source.filled < wanted) {
    int32_t got = files_.read(source.handle,
                              std::span<std::byte>(source.buffer + source.filled, wanted - source.filled));
    if (got < 0) {
      return fileFailure(files_, source.handle, SortStatus::CannotReadWorkFile);
    }
    if (got == 0) {
      files_.noteFailure(source.handle, platform::kShorterThanWritten);
      return SortStatus::CannotReadWorkFile;
    }
    source.filled += static_cast<size_t>(got);
  }
  source.remaining -= wanted / layout_.recordLength;
  if (wanted == 0) {
    source.prefix = kUsedUp;
    // Everything written to the run has been taken; anything after it means the file is not the run.
    std::byte probe[1];
    int32_t extra = files_.read(source.handle, probe);
    const SortStatus failedRead =
        extra < 0 ? fileFailure(files_, source.handle, SortStatus::CannotReadWorkFile) : SortStatus::Ok;
    if (extra > 0) {
      files_.noteFailure(source.handle, platform::kLongerThanWritten);
    }
    source.done = true;
    bool closed = files_.close(source.handle);
    source.handle = platform::kNoFile;
    if (extra != 0) {
      return extra < 0 ? failedRead : SortStatus::CannotReadWorkFile;
    }
    if (!closed) {
      return SortStatus::CannotCloseWorkFile;
    }
    return SortStatus::Ok;
  }
  source.prefix = keyPrefix(source.buffer, layout_);
  return SortStatus::Ok;
}

RunMerge::~RunMerge() {
  for (int i = 0; i < runCount_; ++i) {
    if (sources_[i].handle != platform::kNoFile) {
      (void)files_.close(sources_[i].handle);
    }
    sources_[i].handle = platform::kNoFile;
  }
}

SortStatus RunMerge::mergeInto(RecordWriter& out, const MergeProgress& progress) {
  auto showProgress = [&progress]() {
    if (progress.pass == 0) {
      progress.line->show(kPhaseMerging, *progress.written);
    } else {
      progress.line->showIntermediateMerge(progress.pass, progress.recordsRead);
    }
  };
  BlockAppender emit(out);
  const size_t length = layout_.recordLength;
  int64_t untilUpdate = kRecordsPerUpdate;
  for (Entry next = build(); next.tag < kTreeLeaves;) {
    const int run = static_cast<int>(next.tag);
    RunSource& source = sources_[run];
    SortStatus status = emit(0, source.buffer + source.position);
    if (status != SortStatus::Ok) {
      return status;
    }
    source.position += length;
    if (source.position < source.filled) {
      // The runs' buffers are read as many streams at once, more than the processor follows
      // by itself: the lines a few records ahead of this run are fetched meanwhile.
      __builtin_prefetch(source.buffer + source.position + kPrefetchAhead);
      source.prefix = keyPrefix(source.buffer + source.position, layout_);
    } else {
      status = refill(source);
      if (status != SortStatus::Ok) {
        return status;
      }
    }
    next = replay(run);
    if (--untilUpdate == 0) {
      untilUpdate = kRecordsPerUpdate;
      emit.finish();  // the count shown is the writer's
      showProgress();
    }
  }
  emit.finish();
  return out.flush();
}

}  // namespace rozudida::sortmerge
