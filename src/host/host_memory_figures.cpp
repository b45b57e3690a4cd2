#include "host/host_memory_figures.h"

#include <alloca.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>

#include "host/memory_available.h"

namespace rozudida::platform {
namespace {

// Paint of never-used stack: a word that real frames are unlikely to hold.
constexpr uint64_t kPaintWord = 0xA5C3'5A3C'A5C3'5A3CULL;
constexpr size_t kWord = sizeof(uint64_t);
// Words looked at below the mark per step: one page, so a frame's unwritten padding or a small
// unfilled buffer does not stop the mark.
constexpr size_t kWindowWords = 4096 / kWord;

size_t paintableStackBytes(size_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    wanted = std::min<size_t>(wanted, static_cast<size_t>(limit.rlim_cur) / 4);
  }
  // The stack grows into the address space that RLIMIT_AS counts: under a tight limit (ulimit -v)
  // painting the whole region would fault, so paint at most a quarter of what is left.
  if (const uint64_t left = addressSpaceLeft(); left != 0) {
    wanted = static_cast<size_t>(std::min<uint64_t>(wanted, left / 4));
  }
  return wanted / kWord * kWord;
}

}  // namespace

HostMemoryFigures::HostMemoryFigures() : HostMemoryFigures(Options{}) {}

HostMemoryFigures::HostMemoryFigures(const Options& options) : options_(options) {
  paintStack(paintableStackBytes(options_.stackRegionBytes));
  mark_ = regionTop_;
}

// The region is this function's own frame, so painting it is an ordinary write below the caller;
// after the return it is free stack holding the paint until a deeper call overwrites it.
__attribute__((noinline, no_sanitize_address)) void HostMemoryFigures::paintStack(size_t bytes) {
  if (bytes == 0) {
    return;
  }
  auto* region = static_cast<uint64_t*>(alloca(bytes + kWord));
  // Align to a word so the scan reads whole words.
  auto bottom = (reinterpret_cast<uintptr_t>(region) + kWord - 1) / kWord * kWord;
  auto* words = reinterpret_cast<volatile uint64_t*>(bottom);
  for (size_t i = 0; i < bytes / kWord; ++i) {
    words[i] = kPaintWord;
  }
  regionBottom_ = bottom;
  regionTop_ = bottom + bytes;
}

__attribute__((no_sanitize_address)) void HostMemoryFigures::moveStackMark() {
  for (;;) {
    const uintptr_t windowBottom =
        std::max(regionBottom_, mark_ - std::min(mark_ - regionBottom_, kWindowWords * kWord));
    uintptr_t lowestWritten = mark_;
    for (uintptr_t at = windowBottom; at < mark_; at += kWord) {
      if (*reinterpret_cast<const volatile uint64_t*>(at) != kPaintWord) {
        lowestWritten = at;
        break;
      }
    }
    if (lowestWritten == mark_) {
      return;
    }
    mark_ = lowestWritten;
  }
}

int64_t HostMemoryFigures::unusedStackBytes() {
  const int64_t now = options_.clock();
  if (now >= nextStackSample_) {
    nextStackSample_ = now + options_.sampleMillis;
    moveStackMark();
  }
  return static_cast<int64_t>(mark_ - regionBottom_);
}

int64_t HostMemoryFigures::freeStoreBytes() {
  const int64_t now = options_.clock();
  if (now >= nextStoreSample_) {
    nextStoreSample_ = now + options_.sampleMillis;
    const struct mallinfo2 heap = mallinfo2();
    const auto used = static_cast<int64_t>(heap.uordblks + heap.hblkhd);
    freeStore_ = std::max<int64_t>(0, options_.storeBudgetBytes - used);
  }
  return freeStore_;
}

}  // namespace rozudida::platform
