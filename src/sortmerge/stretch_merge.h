// Merging ascending stretches of records that lie in memory: the step shared by the merge of a
// load's stretches and by the merge of inputs in key order, a block of each at a time.
//
// A stretch is a sequence of records in key order, one after another in memory. Among equal keys
// the stretch with the lower number goes first, so stretches numbered in input order give the
// stable order. Every merge below stops as soon as one stretch is used up, so that the caller can
// refill that stretch (or let it go) and merge on; emit(number, record) receives the records in
// order and stops the merge by returning anything but Ok.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "sortmerge/record_layout.h"
#include "sortmerge/sort_merge.h"

namespace rozudida::sortmerge {

// The widest merge of stretches: the leaves of its loser tree.
inline constexpr int kMaxMergedStretches = 32;

struct Stretch {
  uint32_t head = 0;              // number of the next record, as the caller counts records
  uint32_t end = 0;               // number after the last record
  const std::byte* at = nullptr;  // the next record
  uint64_t key = 0;               // key prefix of the next record, while head < end

  bool live() const { return head < end; }
  // Makes the stretch the records [first, first + count) at `records`.
  void start(uint32_t first, uint32_t count, const std::byte* records, const RecordLayout& layout) {
    head = first;
    end = first + count;
    at = records;
    if (count > 0) {
      key = keyPrefix(records, layout);
    }
  }
};

// A loser tree over kLeaves leaves, for merges that take the next record from one of several
// sources: build() plays every match, replay() the matches on the path of the leaf whose record
// changed; each returns the leaf whose record goes next. before(x, y) orders any two leaves (a
// used-up source after every other, ties to the lower leaf), so the winner is the earliest of
// the smallest keys.
template <int kLeaves>
struct LoserTree {
  int loser[kLeaves];  // loser[n], n >= 1: the loser of the match at inner node n

  template <typename Before>
  int build(Before&& before) {
    int winner[2 * kLeaves];
    for (int leaf = 0; leaf < kLeaves; ++leaf) {
      winner[kLeaves + leaf] = leaf;
    }
    for (int node = kLeaves - 1; node >= 1; --node) {
      const int x = winner[2 * node];
      const int y = winner[2 * node + 1];
      const bool xFirst = before(x, y);
      winner[node] = xFirst ? x : y;
      loser[node] = xFirst ? y : x;
    }
    return winner[1];
  }

  template <typename Before>
  int replay(int leaf, Before&& before) {
    int contender = leaf;
    for (int node = (kLeaves + leaf) / 2; node >= 1; node /= 2) {
      if (before(loser[node], contender)) {
        std::swap(loser[node], contender);
      }
    }
    return contender;
  }
};

namespace stretch_detail {

// Used-up stretches lose every match; among live ones the smaller key, then the lower number.
inline bool before(const Stretch* stretch, int count, int x, int y, const RecordLayout& layout) {
  const bool xLive = x < count && stretch[x].live();
  const bool yLive = y < count && stretch[y].live();
  if (!xLive || !yLive) {
    return xLive;
  }
  const int order = compareKeys(stretch[x].key, stretch[x].at, stretch[y].key, stretch[y].at, layout);
  return order != 0 ? order < 0 : x < y;
}

// Emits the head of the stretch and steps past it.
template <typename Emit>
SortStatus take(Stretch& s, const RecordLayout& layout, Emit& emit) {
  const uint32_t number = s.head++;
  const std::byte* record = s.at;
  s.at += layout.recordLength;
  if (s.live()) {
    s.key = keyPrefix(s.at, layout);
  }
  return emit(number, record);
}

// Two stretches of short keys, until one is used up. Which stretch goes next is a coin toss for
// the branch predictor, so it is chosen with masks, not branches (compilers turn a conditional
// choice back into a jump), and both heads stay in registers: the loop is as fast as one key load
// after another. Inlined into its caller, so that an emit that keeps its state in locals keeps it
// in registers.
template <typename Emit>
[[gnu::always_inline]] inline SortStatus mergeTwoByMasks(Stretch* stretch, const RecordLayout& layout,
                                                         Emit& emit) {
  // Copies the compiler may keep in registers: the emitted record bytes could alias the layout.
  // The heads are walked as pointers to their keys and the ends are pointers too, so that the
  // record numbers, which an emit that ignores them does not need, cost nothing then.
  const size_t length = layout.recordLength;
  const size_t keyOffset = layout.keyOffset;
  const uint64_t keyMask = layout.keyLength == 0 ? 0 : ~uint64_t{0} << (64 - 8 * layout.keyLength);
  auto keyAt = [keyMask](uintptr_t key) {
    uint64_t raw;
    std::memcpy(&raw, reinterpret_cast<const std::byte*>(key), sizeof raw);
    return __builtin_bswap64(raw) & keyMask;
  };
  const uintptr_t firstStart = reinterpret_cast<uintptr_t>(stretch[0].at) + keyOffset;
  const uintptr_t secondStart = reinterpret_cast<uintptr_t>(stretch[1].at) + keyOffset;
  const uintptr_t firstEnd = firstStart + length * (stretch[0].end - stretch[0].head);
  const uintptr_t secondEnd = secondStart + length * (stretch[1].end - stretch[1].head);
  uintptr_t firstAt = firstStart;
  uintptr_t secondAt = secondStart;
  const uint32_t firstHead = stretch[0].head;
  const uint32_t secondHead = stretch[1].head;
  auto numberOf = [length](uintptr_t at, uintptr_t start, uint32_t head) {
    return head + static_cast<uint32_t>((at - start) / length);
  };
  SortStatus status = SortStatus::Ok;
  while (firstAt < firstEnd && secondAt < secondEnd) {
    const uintptr_t takeSecond = keyAt(secondAt) < keyAt(firstAt);
    const uintptr_t mask = 0 - takeSecond;
    const uintptr_t key = firstAt ^ ((firstAt ^ secondAt) & mask);
    const uint32_t number =
        takeSecond ? numberOf(secondAt, secondStart, secondHead) : numberOf(firstAt, firstStart, firstHead);
    secondAt += length & mask;
    firstAt += length & ~mask;
    status = emit(number, reinterpret_cast<const std::byte*>(key - keyOffset));
    if (status != SortStatus::Ok) {
      break;
    }
  }
  stretch[0].head = numberOf(firstAt, firstStart, firstHead);
  stretch[1].head = numberOf(secondAt, secondStart, secondHead);
  stretch[0].at = reinterpret_cast<const std::byte*>(firstAt - keyOffset);
  stretch[1].at = reinterpret_cast<const std::byte*>(secondAt - keyOffset);
  for (int t = 0; t < 2; ++t) {
    if (stretch[t].live()) {
      stretch[t].key = keyPrefix(stretch[t].at, layout);
    }
  }
  return status;
}

}  // namespace stretch_detail

// Emits every record of one stretch.
template <typename Emit>
SortStatus drainStretch(Stretch& s, const RecordLayout& layout, Emit& emit) {
  const size_t length = layout.recordLength;
  for (; s.live(); ++s.head, s.at += length) {
    SortStatus status = emit(s.head, s.at);
    if (status != SortStatus::Ok) {
      return status;
    }
  }
  return SortStatus::Ok;
}

// Merges two live stretches until one of them is used up. Inlined, as mergeTwoByMasks.
template <typename Emit>
[[gnu::always_inline]] inline SortStatus mergeTwoStretches(Stretch* stretch, const RecordLayout& layout,
                                                           Emit& emit) {
  if (layout.keyLength <= kKeyPrefixBytes && layout.keyOffset + kKeyPrefixBytes <= layout.recordLength) {
    return stretch_detail::mergeTwoByMasks(stretch, layout, emit);
  }
  while (stretch[0].live() && stretch[1].live()) {
    const bool second = stretch_detail::before(stretch, 2, 1, 0, layout);
    SortStatus status = stretch_detail::take(stretch[second ? 1 : 0], layout, emit);
    if (status != SortStatus::Ok) {
      return status;
    }
  }
  return SortStatus::Ok;
}

// Merges up to kMaxMergedStretches stretches, some of which may be used up already, through a
// loser tree until one more of them is used up (or none was live).
template <typename Emit>
SortStatus mergeManyStretches(Stretch* stretch, int count, const RecordLayout& layout, Emit& emit) {
  auto before = [&](int x, int y) { return stretch_detail::before(stretch, count, x, y, layout); };
  LoserTree<kMaxMergedStretches> tree;
  int next = tree.build(before);
  while (next < count && stretch[next].live()) {
    SortStatus status = stretch_detail::take(stretch[next], layout, emit);
    if (status != SortStatus::Ok || !stretch[next].live()) {
      return status;
    }
    next = tree.replay(next, before);
  }
  return SortStatus::Ok;
}

}  // namespace rozudida::sortmerge
