#include "sortmerge/run_merge.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace rozudida::sortmerge {
namespace {

// The progress line moves on after this many records written by a merge.
constexpr int64_t kRecordsPerUpdate = 256;
// Read buffers larger than this gain nothing: a read of 1 MiB already costs far more in copying than
// in the call.
constexpr size_t kMaxReadBuffer = size_t{1} << 20;

}  // namespace

bool RunMerge::before(int x, int y) const {
  const RunSource& a = sources_[x];
  const RunSource& b = sources_[y];
  if (a.done || b.done) {
    return !a.done && b.done;
  }
  const int order = compareKeys(a.prefix, current(x), b.prefix, current(y), layout_);
  return order != 0 ? order < 0 : x < y;
}

SortStatus RunMerge::open(std::span<const RunFile> runs, std::span<std::byte> arena) {
  assert(!runs.empty() && runs.size() <= static_cast<size_t>(kMaxRuns));
  runCount_ = static_cast<int>(runs.size());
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
// holds no more. Short reads are taken as they come; only the end of the file stops the loop.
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
      return SortStatus::CannotReadWorkFile;  // shorter than what was written to it
    }
    source.filled += static_cast<size_t>(got);
  }
  source.remaining -= wanted / layout_.recordLength;
  if (wanted == 0) {
    // Everything written to the run has been taken; anything after it means the file is not the run.
    std::byte probe[1];
    int32_t extra = files_.read(source.handle, probe);
    const SortStatus failedRead =
        extra < 0 ? fileFailure(files_, source.handle, SortStatus::CannotReadWorkFile) : SortStatus::Ok;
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

SortStatus RunMerge::advance(int index) {
  RunSource& source = sources_[index];
  source.position += layout_.recordLength;
  if (source.position < source.filled) {
    source.prefix = keyPrefix(source.buffer + source.position, layout_);
    return SortStatus::Ok;
  }
  return refill(source);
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
  auto order = [this](int x, int y) { return before(x, y); };
  int next = tree_.build(order);
  auto showProgress = [&progress]() {
    if (progress.pass == 0) {
      progress.line->show(kPhaseMerging, *progress.written);
    } else {
      progress.line->showIntermediateMerge(progress.pass, progress.recordsRead);
    }
  };
  int64_t sinceUpdate = 0;
  for (;;) {
    if (sources_[next].done) {
      break;
    }
    SortStatus status = out.append(current(next));
    if (status == SortStatus::Ok) {
      status = advance(next);
    }
    if (status != SortStatus::Ok) {
      return status;
    }
    next = tree_.replay(next, order);
    if (++sinceUpdate == kRecordsPerUpdate) {
      sinceUpdate = 0;
      showProgress();
    }
  }
  return out.flush();
}

}  // namespace rozudida::sortmerge
