#include "sortmerge/load_sorter.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace rozudida::sortmerge {
namespace {

constexpr int kPrefixBytes = static_cast<int>(kKeyPrefixBytes);
// Buckets up to this size are finished by a comparison sort: a radix pass would spend more on its
// counters than on the words.
constexpr uint32_t kSmallBucket = 384;

// Bits that hold every value from 0 to n - 1.
int bitsFor(uint64_t n) { return n <= 1 ? 0 : 64 - std::countl_zero(n - 1); }

int keyByte(uint64_t prefix, int position) {
  return static_cast<int>((prefix >> (56 - 8 * position)) & 0xFF);
}

// Turns counts into starting offsets.
void startsFromCounts(uint32_t* counts, size_t buckets) {
  uint32_t offset = 0;
  for (size_t d = 0; d < buckets; ++d) {
    uint32_t n = counts[d];
    counts[d] = offset;
    offset += n;
  }
}

// Stable least-significant-digit sort of words[0, n) on `bits` bits from bit `low` up, in digits of
// at most `maxDigitBits` bits, using `scratch` of the same size and `counts` of 2^maxDigitBits
// counters; returns where the sorted words ended up.
uint64_t* radixSort(uint64_t* words, uint64_t* scratch, uint32_t n, int low, int bits, int maxDigitBits,
                    uint32_t* counts) {
  if (bits <= 0 || n < 2) {
    return words;
  }
  int passes = (bits + maxDigitBits - 1) / maxDigitBits;
  int digitBits = (bits + passes - 1) / passes;
  size_t buckets = size_t{1} << digitBits;
  uint64_t mask = buckets - 1;
  for (int d = 0; d < passes; ++d) {
    int shift = low + d * digitBits;
    std::fill(counts, counts + buckets, 0);
    for (uint32_t i = 0; i < n; ++i) {
      ++counts[(words[i] >> shift) & mask];
    }
    // A digit that is the same for all words leaves the order as it is.
    if (counts[(words[0] >> shift) & mask] == n) {
      continue;
    }
    startsFromCounts(counts, buckets);
    for (uint32_t i = 0; i < n; ++i) {
      uint64_t word = words[i];
      scratch[counts[(word >> shift) & mask]++] = word;
    }
    std::swap(words, scratch);
  }
  return words;
}

}  // namespace

bool LoadSorter::allocate(uint32_t capacity) {
  size_t words = size_t{2} * capacity;
  a_ = allocateLarge<uint64_t>(words);
  b_ = allocateLarge<uint64_t>(words);
  order_ = allocateLarge<uint32_t>(capacity);
  // Every pass fills the counters it uses before it reads them.
  const size_t counters = size_t{1} << kMaxDigitBits;
  workerCounts_ = allocateLarge<uint32_t>(counters * static_cast<size_t>(workerCount()));
  chunkCounts_ = allocateLarge<uint32_t>(counters * kChunksPerWorker * static_cast<size_t>(workerCount()));
  chunkSeen_ = allocateLarge<uint8_t>(sizeof seen_ * kChunksPerWorker * static_cast<size_t>(workerCount()));
  // Segments start at most once per input and load; reserving a few means that usually none is
  // allocated while reading.
  constexpr size_t kReservedSegments = 8;
  const bool segments = ranWithoutShortage([this] { segments_.reserve(kReservedSegments); });
  capacity_ = (a_ && b_ && order_ && workerCounts_ && chunkCounts_ && chunkSeen_ && segments) ? capacity : 0;
  return capacity_ == capacity;
}

void LoadSorter::beginLoad() {
  count_ = 0;
  segments_.clear();
  stretches_ = 0;
  keysKept_ = false;
  sorted_ = false;
  packed_ = false;
}

bool LoadSorter::startSegment(const std::byte* first) {
  return ranWithoutShortage([&] { segments_.push_back(Segment{count_, first}); });
}

const std::byte* LoadSorter::recordAt(uint32_t index) const {
  const Segment* segment = segments_.data();
  if (segments_.size() > 1) {
    auto after = std::upper_bound(segments_.begin(), segments_.end(), index,
                                  [](uint32_t i, const Segment& s) { return i < s.first; });
    segment = &*(after - 1);
  }
  return segment->base + size_t{index - segment->first} * layout_.recordLength;
}

void LoadSorter::keepKeys(uint32_t from, uint32_t to) {
  const uint32_t length = layout_.recordLength;
  uint64_t* prefixes = a_.get();
  // Segment by segment: the last one that starts at or before `from` holds it.
  size_t s = static_cast<size_t>(
      std::upper_bound(segments_.begin(), segments_.end(), from,
                       [](uint32_t i, const Segment& segment) { return i < segment.first; }) -
      segments_.begin() - 1);
  for (uint32_t i = from; i < to; ++s) {
    const uint32_t segmentEnd = s + 1 < segments_.size() ? std::min(segments_[s + 1].first, to) : to;
    const std::byte* record = segments_[s].base + size_t{i - segments_[s].first} * length;
    for (; i < segmentEnd; ++i, record += length) {
      prefixes[i] = keyPrefix(record, layout_);
    }
  }
}

// Chunk by chunk on the workers, each into a table of its own, then joined: once before the sort
// rather than per record while reading, where it was the one reading thread's work. All eight
// positions are marked: those beyond a shorter key only ever see 0, and nothing looks at them.
void LoadSorter::markByteValues() {
  constexpr size_t kTable = sizeof seen_;
  const uint32_t chunks = chunkCount();
  const uint64_t* prefixes = a_.get();
  sortPass(chunks, [&](uint32_t c, int) noexcept {
    uint8_t* seen = chunkSeen_.get() + size_t{c} * kTable;
    std::memset(seen, 0, kTable);
    const uint32_t end = chunkStart(c + 1, chunks);
    for (uint32_t i = chunkStart(c, chunks); i < end; ++i) {
      const uint64_t prefix = prefixes[i];
      for (int p = 0; p < kPrefixBytes; ++p) {
        seen[256 * p + static_cast<size_t>(keyByte(prefix, p))] = 1;
      }
    }
  });
  uint8_t* const joined = &seen_[0][0];
  std::memset(joined, 0, kTable);
  for (uint32_t c = 0; c < chunks; ++c) {
    const uint8_t* seen = chunkSeen_.get() + size_t{c} * kTable;
    for (size_t k = 0; k < kTable; ++k) {
      joined[k] |= seen[k];
    }
  }
}

void LoadSorter::touchKeySpace(uint32_t records) {
  // Never the prefixes of records whose keys were taken.
  const uint32_t from = std::max(keySpaceTouched_, count_);
  if (!keysKept_ || records <= from || workerCount() == 1) {
    return;
  }
  constexpr size_t kPiece = size_t{1} << 20;
  std::byte* const first = reinterpret_cast<std::byte*>(a_.get() + from);
  const size_t bytes = size_t{records - from} * sizeof(uint64_t);
  parallel(static_cast<uint32_t>((bytes + kPiece - 1) / kPiece), [&](uint32_t piece, int) noexcept {
    const size_t at = size_t{piece} * kPiece;
    touchPages(first + at, std::min(kPiece, bytes - at));
  });
  keySpaceTouched_ = records;
}

bool LoadSorter::startStretch(uint32_t index) {
  if (stretches_ == kMaxStretches) {
    ++stretches_;
    return false;
  }
  stretchStart_[stretches_++] = index;
  return true;
}

void LoadSorter::addKeys(uint32_t count) {
  if (count == 0) {
    return;
  }
  const uint32_t end = count_ + count;
  if (keysKept_) {
    keepKeys(count_, end);
    count_ = end;
    return;
  }
  // Too many stretches for a merge: keep the keys of everything so far and of what follows.
  auto keepAll = [this, end] {
    keysKept_ = true;
    keepKeys(0, end);
    count_ = end;
  };
  // Stretches: a record whose key goes before its predecessor's starts a new one, and so does the
  // first record of a segment, whose predecessor lies elsewhere.
  const uint32_t length = layout_.recordLength;
  const Segment& segment = segments_.back();
  uint32_t i = count_;
  const std::byte* record = segment.base + size_t{i - segment.first} * length;
  if (i == segment.first) {
    if (!startStretch(i)) {
      return keepAll();
    }
    ++i;
    record += length;
  }
  uint64_t previous = keyPrefix(record - length, layout_);
  for (; i < end; ++i, record += length) {
    uint64_t prefix = keyPrefix(record, layout_);
    if (compareKeys(prefix, record, previous, record - length, layout_) < 0) {
      if (!startStretch(i)) {
        return keepAll();
      }
    }
    previous = prefix;
  }
  count_ = end;
}

void LoadSorter::sort() {
  if (!keysKept_ || sorted_) {
    return;
  }
  markByteValues();
  if (!sortPacked()) {
    sortWide();
  }
  sorted_ = true;
}

std::span<const uint32_t> LoadSorter::order() {
  if (keysKept_) {
    sort();
    if (packed_) {
      for (uint32_t i = 0; i < count_; ++i) {
        order_[i] = static_cast<uint32_t>(b_[i] & packedIndexMask_);
      }
    }
  } else {
    uint32_t* out = order_.get();
    (void)mergeStretches([&out](uint32_t index, const std::byte*) {
      *out++ = index;
      return SortStatus::Ok;
    });
  }
  return {order_.get(), count_};
}

SortStatus LoadSorter::writeInOrder(RecordWriter& out) {
  // A sort cut short left the order unsettled: nothing of it may be gathered.
  if (cancelled()) {
    return SortStatus::Cancelled;
  }
  if (keysKept_) {
    sort();
    // Packed words carry their index in the low bits: no index order is built for them.
    if (packed_) {
      return writeBlocks(out, [this](uint32_t first, uint32_t n, std::byte* to) {
        gatherInto(first, n, to,
                   [this](uint32_t i) { return static_cast<uint32_t>(b_[i] & packedIndexMask_); });
      });
    }
    return writeBlocks(out, [this](uint32_t first, uint32_t n, std::byte* to) {
      gatherInto(first, n, to, [this](uint32_t i) { return order_[i]; });
    });
  }
  // A merge of stretches costs next to nothing beside reading and writing the records, so one
  // thread does it: handing its blocks to workers made the run slower, not faster.
  return writeMerged(out);
}

template <typename IndexAt>
void LoadSorter::gatherInto(uint32_t first, uint32_t n, std::byte* to, IndexAt indexAt) const {
  const uint32_t length = layout_.recordLength;
  // The records are gathered in sorted order, which is random in memory: fetch a few ahead.
  constexpr uint32_t kPrefetchDistance = 16;
  const uint32_t end = first + n;
  for (uint32_t i = first; i < end; ++i, to += length) {
    if (i + kPrefetchDistance < end) {
      __builtin_prefetch(recordAt(indexAt(i + kPrefetchDistance)));
    }
    copyRecord(to, recordAt(indexAt(i)), length);
  }
}

// Output blocks alternate between two: while one block is written, the workers fill the other,
// each its own share of it. Each block is a hand-over that waits for the slowest worker, which on
// a busy machine may be one the system keeps waiting, so the blocks are large where the load is:
// two halves of the prefixes' room, which the settled order no longer needs and which is resident
// since the keys were taken. A smaller load uses the writer's block and a spare one.
template <typename Fill>
SortStatus LoadSorter::writeBlocks(RecordWriter& out, Fill fill) {
  const uint32_t length = layout_.recordLength;
  const std::span<std::byte> room = out.room();
  const size_t large = std::min(kGatherBytes, size_t{count_} * sizeof(uint64_t) / 2) / length * length;
  std::byte* blocks[2] = {reinterpret_cast<std::byte*>(a_.get()),
                          reinterpret_cast<std::byte*>(a_.get()) + large};
  const uint32_t perBlock = static_cast<uint32_t>(std::max(large, room.size()) / length);
  if (large <= room.size()) {
    if (spareBytes_ < room.size()) {
      spare_ = allocateLarge<std::byte>(room.size());
      spareBytes_ = spare_ ? room.size() : 0;
      if (!spare_) {
        return SortStatus::NoMemory;
      }
    }
    blocks[0] = room.data();
    blocks[1] = spare_.get();
  }
  // Records per worker's share of a block: fewer are not worth handing over.
  constexpr uint32_t kShare = 1024;
  const uint32_t most =
      count_ < kParallelRecords ? 1u : kChunksPerWorker * static_cast<uint32_t>(workerCount());
  SortStatus status = SortStatus::Ok;
  uint32_t pending = 0;  // records in the block filled last, not yet written
  int current = 0;
  for (uint32_t done = 0;;) {
    const uint32_t n = std::min(perBlock, count_ - done);
    const uint32_t shares = n == 0 ? 0 : std::clamp<uint32_t>(n / kShare, 1u, most);
    const uint32_t writes = pending > 0 ? 1 : 0;
    std::byte* target = blocks[current];
    const std::byte* previous = blocks[1 - current];
    parallel(writes + shares, [&](uint32_t task, int) noexcept {
      if (task < writes) {
        // In pieces of the writer's block: where freed memory goes back to a virtual machine's
        // host, 4 MiB writes into the file's cache took four times as long as 1 MiB writes.
        const size_t bytes = size_t{pending} * length;
        const size_t piece = std::max<size_t>(room.size() / length, 1) * length;
        for (size_t at = 0; at < bytes && status == SortStatus::Ok; at += piece) {
          status = out.writeRecords(std::span<const std::byte>(previous + at, std::min(piece, bytes - at)));
        }
        return;
      }
      const uint32_t share = task - writes;
      const uint32_t from = static_cast<uint32_t>(uint64_t{n} * share / shares);
      const uint32_t to = static_cast<uint32_t>(uint64_t{n} * (share + 1) / shares);
      fill(done + from, to - from, target + size_t{from} * length);
    });
    if (status != SortStatus::Ok || n == 0) {
      return status;
    }
    pending = n;
    done += n;
    current = 1 - current;
  }
}

// One thread merges the stretches straight into the writer's block.
SortStatus LoadSorter::writeMerged(RecordWriter& out) {
  BlockAppender emit(out);
  SortStatus status =
      mergeStretches([&emit](uint32_t number, const std::byte* record) { return emit(number, record); });
  if (status == SortStatus::Ok) {
    emit.finish();
  }
  return status;
}

// Merges the ascending stretches; on equal keys the earlier stretch wins, which holds the earlier
// records. Each stretch lies inside one segment, so its records are walked with a pointer.
template <typename Emit>
SortStatus LoadSorter::mergeStretches(Emit emit) {
  Stretch stretch[kMaxStretches];
  for (int s = 0; s < stretches_; ++s) {
    const uint32_t first = stretchStart_[s];
    const uint32_t end = s + 1 < stretches_ ? stretchStart_[s + 1] : count_;
    stretch[s].start(first, end - first, recordAt(first), layout_);
  }
  if (stretches_ == 1) {
    return drainStretch(stretch[0], layout_, emit);
  }
  if (stretches_ == 2) {
    SortStatus status = mergeTwoStretches(stretch, layout_, emit);
    if (status == SortStatus::Ok) {
      status = drainStretch(stretch[0], layout_, emit);
    }
    return status != SortStatus::Ok ? status : drainStretch(stretch[1], layout_, emit);
  }
  // Each merge ends when one more stretch is used up.
  SortStatus status = SortStatus::Ok;
  for (int s = 0; s < stretches_ && status == SortStatus::Ok; ++s) {
    status = mergeManyStretches(stretch, stretches_, layout_, emit);
  }
  return status;
}

template <typename Work>
void LoadSorter::parallel(uint32_t tasks, Work&& work) {
  if (workers_ != nullptr) {
    workers_->run(tasks, work);
  } else {
    for (uint32_t t = 0; t < tasks; ++t) {
      work(t, 0);
    }
  }
}

template <typename Work>
void LoadSorter::sortPass(uint32_t tasks, Work&& work) {
  parallel(tasks, [this, &work](uint32_t task, int worker) noexcept {
    if (!cancelled()) {
      work(task, worker);
    }
  });
}

uint32_t LoadSorter::chunkCount() const {
  if (count_ < kParallelRecords || workerCount() == 1) {
    return 1;
  }
  // Chunks of at least kParallelRecords / 8 records.
  return std::min(kChunksPerWorker * static_cast<uint32_t>(workerCount()), count_ / (kParallelRecords / 8));
}

uint32_t LoadSorter::chunkStart(uint32_t chunk, uint32_t chunks) const {
  return static_cast<uint32_t>(uint64_t{count_} * chunk / chunks);
}

void LoadSorter::placeChunks(uint32_t chunks, size_t buckets) {
  uint32_t offset = 0;
  for (size_t bucket = 0; bucket < buckets; ++bucket) {
    bucketStart_[bucket] = offset;
    for (uint32_t c = 0; c < chunks; ++c) {
      uint32_t& slot = chunkCounts_[c * buckets + bucket];
      const uint32_t n = slot;
      slot = offset;
      offset += n;
    }
  }
  bucketStart_[buckets] = count_;
}

// The packed form; false (nothing done) when code and index do not fit one 64-bit word together.
bool LoadSorter::sortPacked() {
  if (layout_.keyLength > kKeyPrefixBytes) {
    return false;
  }
  const int positions = static_cast<int>(layout_.keyLength);
  const int indexBits = bitsFor(count_);
  // The code of a key is its rank among all combinations of the values seen at each position: a
  // number whose digit p is the rank of key byte p among the values seen there, of base the count
  // of those values. It orders as the key bytes do, and takes the fewest bits any such code can
  // (36 values a byte: 42 bits a key, where 6 bits a byte would take 48).
  const uint64_t mostCombinations = indexBits == 0 ? UINT64_MAX : uint64_t{1} << (64 - indexBits);
  uint64_t weight[kPrefixBytes] = {};
  uint64_t combinations = 1;
  for (int p = positions - 1; p >= 0; --p) {
    uint64_t distinct = 0;
    for (int v = 0; v < 256; ++v) {
      distinct += seen_[p][v];
    }
    weight[p] = combinations;
    if (distinct > 1 && combinations > mostCombinations / distinct) {
      return false;
    }
    combinations *= distinct;
  }
  const int codeBits = bitsFor(combinations);

  // Earlier key bytes are more significant and the index stays in the low bits. Positions that do
  // not vary (or lie beyond the key) contribute nothing.
  for (int p = 0; p < kPrefixBytes; ++p) {
    uint64_t rank = 0;
    for (int v = 0; v < 256; ++v) {
      code_[p][v] = (p < positions && seen_[p][v]) ? (rank++ * weight[p]) << indexBits : 0;
    }
  }

  // The first pass splits on the top code bits (all of them when the code is short).
  const int topBits = std::min(codeBits, kMaxDigitBits);
  const int topShift = indexBits + codeBits - topBits;
  const size_t buckets = size_t{1} << topBits;
  const uint64_t topMask = buckets - 1;
  const uint32_t chunks = chunkCount();
  uint64_t* words = a_.get();
  sortPass(chunks, [&](uint32_t c, int) noexcept {
    uint32_t* counts = chunkCounts_.get() + c * buckets;
    std::fill(counts, counts + buckets, 0);
    const uint32_t end = chunkStart(c + 1, chunks);
    for (uint32_t i = chunkStart(c, chunks); i < end; ++i) {
      uint64_t prefix = words[i];
      // The digits' parts never carry into each other or into the index.
      uint64_t word = i + code_[0][prefix >> 56] + code_[1][(prefix >> 48) & 0xFF] +
                      code_[2][(prefix >> 40) & 0xFF] + code_[3][(prefix >> 32) & 0xFF] +
                      code_[4][(prefix >> 24) & 0xFF] + code_[5][(prefix >> 16) & 0xFF] +
                      code_[6][(prefix >> 8) & 0xFF] + code_[7][prefix & 0xFF];
      words[i] = word;
      ++counts[(word >> topShift) & topMask];
    }
  });
  placeChunks(chunks, buckets);
  uint64_t* split = b_.get();
  sortPass(chunks, [&](uint32_t c, int) noexcept {
    uint32_t* next = chunkCounts_.get() + c * buckets;
    const uint32_t end = chunkStart(c + 1, chunks);
    for (uint32_t i = chunkStart(c, chunks); i < end; ++i) {
      uint64_t word = words[i];
      split[next[(word >> topShift) & topMask]++] = word;
    }
  });

  packedIndexMask_ = indexBits == 0 ? 0 : (~uint64_t{0} >> (64 - indexBits));
  packed_ = true;
  const int restBits = codeBits - topBits;
  sortPass(static_cast<uint32_t>(buckets), [&](uint32_t bucket, int worker) noexcept {
    finishPackedBucket(bucket, restBits, indexBits, worker);
  });
  return true;
}

// Each bucket holds one value of the top bits; the rest of the code orders it. The words are
// distinct, so a plain comparison sort of a small bucket gives the same order.
void LoadSorter::finishPackedBucket(size_t bucket, int restBits, int indexBits, int worker) {
  const uint32_t start = bucketStart_[bucket];
  const uint32_t n = bucketStart_[bucket + 1] - start;
  uint64_t* split = b_.get() + start;
  uint64_t* sorted = split;
  if (n > kSmallBucket) {
    uint32_t* counts = workerCounts_.get() + (size_t{static_cast<uint32_t>(worker)} << kMaxDigitBits);
    sorted = radixSort(split, a_.get() + start, n, indexBits, restBits, kMaxDigitBits, counts);
  } else if (restBits > 0 && n > 1) {
    std::sort(sorted, sorted + n);
  }
  if (sorted != split) {
    std::copy(sorted, sorted + n, split);
  }
}

// The wide form: (prefix, index) pairs, split on the first key byte that varies, each bucket then
// ordered by one radix pass per later key byte that varies, last byte first.
void LoadSorter::sortWide() {
  const int positions = static_cast<int>(std::min(layout_.keyLength, kKeyPrefixBytes));
  bool varies[kPrefixBytes] = {};
  int top = -1;
  for (int p = 0; p < positions; ++p) {
    int distinct = 0;
    for (int v = 0; v < 256; ++v) {
      distinct += seen_[p][v];
    }
    varies[p] = distinct > 1;
    if (varies[p] && top < 0) {
      top = p;
    }
  }
  // With no byte that varies every key's prefix is the same: one bucket in input order.
  const size_t buckets = top < 0 ? 1 : 256;
  const int topShift = top < 0 ? 0 : 56 - 8 * top;
  const uint64_t topMask = top < 0 ? 0 : 0xFF;
  const uint32_t chunks = chunkCount();
  const uint64_t* prefixes = a_.get();
  sortPass(chunks, [&](uint32_t c, int) noexcept {
    uint32_t* counts = chunkCounts_.get() + c * buckets;
    std::fill(counts, counts + buckets, 0);
    const uint32_t end = chunkStart(c + 1, chunks);
    for (uint32_t i = chunkStart(c, chunks); i < end; ++i) {
      ++counts[(prefixes[i] >> topShift) & topMask];
    }
  });
  placeChunks(chunks, buckets);
  uint64_t* pairs = b_.get();
  sortPass(chunks, [&](uint32_t c, int) noexcept {
    uint32_t* next = chunkCounts_.get() + c * buckets;
    const uint32_t end = chunkStart(c + 1, chunks);
    for (uint32_t i = chunkStart(c, chunks); i < end; ++i) {
      const uint64_t prefix = prefixes[i];
      const size_t slot = next[(prefix >> topShift) & topMask]++;
      pairs[2 * slot] = prefix;
      pairs[2 * slot + 1] = i;
    }
  });
  // The prefixes are spread into pairs: a_ is free to serve as the buckets' radix scratch.
  sortPass(static_cast<uint32_t>(buckets),
           [&](uint32_t bucket, int worker) noexcept { finishWideBucket(bucket, top, varies, worker); });
}

void LoadSorter::finishWideBucket(size_t bucket, int top, const bool* varies, int worker) {
  const uint32_t start = bucketStart_[bucket];
  const uint32_t n = bucketStart_[bucket + 1] - start;
  if (n == 0) {
    return;
  }
  uint64_t* from = b_.get() + 2 * size_t{start};
  uint64_t* to = a_.get() + 2 * size_t{start};
  const int positions = static_cast<int>(std::min(layout_.keyLength, kKeyPrefixBytes));
  if (n <= kSmallBucket) {
    // (prefix, index) pairs are distinct: ordering them as pairs is the stable order by prefix.
    struct Pair {
      uint64_t prefix;
      uint64_t index;
    };
    static_assert(sizeof(Pair) == 2 * sizeof(uint64_t));
    auto* first = reinterpret_cast<Pair*>(from);
    std::sort(first, first + n, [](const Pair& x, const Pair& y) {
      return x.prefix != y.prefix ? x.prefix < y.prefix : x.index < y.index;
    });
  } else {
    uint32_t* counts = workerCounts_.get() + (size_t{static_cast<uint32_t>(worker)} << kMaxDigitBits);
    for (int p = positions - 1; p > top; --p) {
      if (!varies[p]) {
        continue;
      }
      std::fill(counts, counts + 256, 0);
      for (uint32_t i = 0; i < n; ++i) {
        ++counts[keyByte(from[2 * size_t{i}], p)];
      }
      if (counts[keyByte(from[0], p)] == n) {
        continue;  // the same in this whole bucket
      }
      startsFromCounts(counts, 256);
      for (uint32_t i = 0; i < n; ++i) {
        const uint64_t prefix = from[2 * size_t{i}];
        const size_t slot = counts[keyByte(prefix, p)]++;
        to[2 * slot] = prefix;
        to[2 * slot + 1] = from[2 * size_t{i} + 1];
      }
      std::swap(from, to);
    }
  }
  uint32_t* order = order_.get() + start;
  for (uint32_t i = 0; i < n; ++i) {
    order[i] = static_cast<uint32_t>(from[2 * size_t{i} + 1]);
  }
  if (layout_.keyLength <= kKeyPrefixBytes) {
    return;
  }

  // Keys longer than the prefix: within each run of equal prefixes (already in index order, and all
  // in this bucket), a stable sort on the remaining key bytes.
  auto restLess = [this](uint32_t x, uint32_t y) {
    return compareKeyRest(recordAt(x), recordAt(y), layout_) < 0;
  };
  uint32_t runStart = 0;
  for (uint32_t i = 1; i <= n; ++i) {
    if (i < n && from[2 * size_t{i}] == from[2 * size_t{runStart}]) {
      continue;
    }
    if (i - runStart > 1) {
      std::stable_sort(order + runStart, order + i, restLess);
    }
    runStart = i;
  }
}

}  // namespace rozudida::sortmerge
