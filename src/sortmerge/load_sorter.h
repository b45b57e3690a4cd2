// Sorting one memory-load: the records stay where they were read; what is sorted is a key per record
// and its index, and the result is the order of record indexes. The order is ascending by the key
// bytes as unsigned values, and by record index among equal keys (the index is the input order).
//
// Keys are taken while the load is read, a block at a time while the block is still in the cache.
// Then one of three methods orders them:
//   natural - the load is a few ascending stretches (data files are kept in key order, so a load is
//             usually one stretch per input): the stretches are merged, earlier stretch first on
//             equal keys.
//   packed  - when the load's key bytes take few distinct values per position, each key is mapped
//             order-preservingly to a short code (its rank among the combinations of the values
//             seen at each position) and one 64-bit word holds (code, index); the index
//             in the low bits makes every word distinct, so the numeric order of the words is the
//             order wanted. A first radix pass on the top code bits splits the words into buckets
//             small enough to finish inside the cache.
//   wide    - otherwise a (key prefix as big-endian uint64, index) pair of 16 bytes: a first stable
//             radix pass on the first key byte that varies splits the pairs into buckets, and a
//             stable radix pass per further key byte that varies finishes each; keys longer than 8
//             bytes settle equal prefixes by comparing the rest of the key bytes.
//
// With a pool of several workers, the first pass is cut into contiguous chunks of the load (each
// counts its own digits, and chunk c's records go before chunk c + 1's within a bucket, as one pass
// would place them), the buckets are finished each by one worker, and the records are gathered into
// the output block by several workers while the block before it is written. Every step gives the
// same result whatever the number of workers, so the output is byte for byte that of one thread.
// Stretches are merged by one thread: the merge costs little beside reading and writing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sortmerge/large_array.h"
#include "sortmerge/record_layout.h"
#include "sortmerge/record_writer.h"
#include "sortmerge/stretch_merge.h"
#include "sortmerge/worker_pool.h"

namespace rozudida::sortmerge {

class LoadSorter {
 public:
  // Bytes of sort space one record needs beside its own bytes: two arrays of 16-byte entries (the
  // wide form and its radix scratch) and the 4-byte index of the resulting order.
  static constexpr uint64_t kBytesPerRecord = 16 + 16 + 4;

  // `workers` (may be null: one thread) must outlive the sorter, and so must `cancel` (may be
  // null: never), the engine's cancel flag.
  explicit LoadSorter(const RecordLayout& layout, WorkerPool* workers = nullptr,
                      const std::atomic<bool>* cancel = nullptr)
      : layout_(layout), workers_(workers), cancel_(cancel) {}

  // Reserves sort space for `capacity` records; false when the memory cannot be had. The pages are
  // not touched here, so a large capacity costs only what a load really fills.
  [[nodiscard]] bool allocate(uint32_t capacity);

  // Starts a new load.
  void beginLoad();
  // The records taken from now on lie one after another from `first` on, until the next segment
  // starts. A load may be made of several segments; they must stay in place until the load has
  // been written. False when memory ran out (nothing is taken then).
  [[nodiscard]] bool startSegment(const std::byte* first);
  // Takes the keys of the next `count` records of the current segment (the records before them in
  // it are looked at to tell where a stretch ends; a segment always starts a stretch).
  void addKeys(uint32_t count);
  // Makes the key space of the load's first `records` records resident on all workers, when the
  // load keeps keys for a radix sort (once it has too many stretches to merge): for records about
  // to be read, so that the kernel's clearing of its new pages is shared out.
  void touchKeySpace(uint32_t records);
  uint32_t count() const { return count_; }

  // Orders the records whose keys were taken since beginLoad(): the indexes of the records in
  // order, counted over all segments. The span stays valid until the next beginLoad().
  std::span<const uint32_t> order();

  // Settles the order of a load that needs a radix sort (a load of few stretches is merged while it
  // is written instead). Optional: writeInOrder() does it when it has not been done. Once the
  // cancel flag is up, every piece of work not yet begun is left out, on every worker, so the call
  // returns at once with the order unsettled; writeInOrder() then refuses (Cancelled).
  void sort();

  // Appends the records to `out` in order: the same order as order(), but a load of few stretches
  // is merged straight into `out` without building the index order. Returns the first failure of
  // writing a block, or Ok; the records of the last block are left in `out` to be flushed.
  // Cancelled, writing nothing, when the cancel flag is up.
  SortStatus writeInOrder(RecordWriter& out);

 private:
  // Ascending stretches beyond this many make the natural merge lose to the radix sort.
  static constexpr int kMaxStretches = 32;
  static_assert(kMaxStretches <= kMaxMergedStretches);
  // Radix digits of at most 11 bits: 2048 counters per digit stay in the first-level cache.
  static constexpr int kMaxDigitBits = 11;

  // Where the records from index `first` on lie.
  struct Segment {
    uint32_t first;
    const std::byte* base;
  };

  // The most bytes of records gathered into one output block of a large load.
  static constexpr size_t kGatherBytes = size_t{4} << 20;
  // Loads smaller than this are sorted and gathered by one worker: the hand-over would cost more.
  static constexpr uint32_t kParallelRecords = 1u << 16;
  // Work is cut into a few times as many pieces as there are workers, so that a worker the system
  // keeps waiting holds up the others less.
  static constexpr uint32_t kChunksPerWorker = 4;

  const std::byte* recordAt(uint32_t index) const;
  // Records a stretch starting at `index`; false when that makes too many for a merge.
  bool startStretch(uint32_t index);
  // Runs work(task, worker) for every task, on the pool's workers when there is a pool.
  template <typename Work>
  void parallel(uint32_t tasks, Work&& work);
  // parallel() for a pass of sort(): a task that would begin once the cancel flag is up is left
  // out. The flag never goes down, so a task that runs saw every earlier pass complete.
  template <typename Work>
  void sortPass(uint32_t tasks, Work&& work);
  bool cancelled() const { return cancel_ != nullptr && cancel_->load(std::memory_order_relaxed); }
  int workerCount() const { return workers_ ? workers_->threads() : 1; }
  // The chunks the first radix pass of this load is cut into, and where chunk c starts.
  uint32_t chunkCount() const;
  uint32_t chunkStart(uint32_t chunk, uint32_t chunks) const;
  // Counts of chunk c per bucket -> where chunk c's first record of each bucket goes; sets
  // bucketStart_ (bucketStart_[buckets] = count_).
  void placeChunks(uint32_t chunks, size_t buckets);
  bool sortPacked();
  void finishPackedBucket(size_t bucket, int restBits, int indexBits, int worker);
  void sortWide();
  void finishWideBucket(size_t bucket, int top, const bool* varies, int worker);
  // Writes the load to `out` a block at a time, fill(first, n, to) putting the records of output
  // positions [first, first + n) at `to`; several fills of one block run at once.
  template <typename Fill>
  SortStatus writeBlocks(RecordWriter& out, Fill fill);
  template <typename IndexAt>
  void gatherInto(uint32_t first, uint32_t n, std::byte* to, IndexAt indexAt) const;
  SortStatus writeMerged(RecordWriter& out);
  // Calls emit(index, record) for every record in order, merging the stretches; stops when emit
  // fails.
  template <typename Emit>
  SortStatus mergeStretches(Emit emit);
  // Stores the prefixes of records [from, to): done while reading once the load is known to need a
  // radix sort, and for the records before that point when it becomes known.
  void keepKeys(uint32_t from, uint32_t to);
  // Fills seen_ from the prefixes of the load.
  void markByteValues();

  RecordLayout layout_;            // record length and key field
  uint32_t capacity_ = 0;          // records the sort space holds
  uint32_t count_ = 0;             // records whose keys were taken for this load
  std::vector<Segment> segments_;  // the load's segments by first index; the last one is filling
  LargeArray<uint64_t> a_;         // 2 * capacity words: prefixes, then entries or packed words
  LargeArray<uint64_t> b_;         // 2 * capacity words: radix scratch
  LargeArray<uint32_t> order_;     // capacity indexes: the wide form's order, and order()'s result
  // seen_[p][v] != 0 when key byte p took the value v in this load (p < 8); set by sort().
  uint8_t seen_[8][256] = {};
  LargeArray<uint8_t> chunkSeen_;  // a table like seen_ for each chunk of markByteValues()
  // code_[p][v]: the packed-word bits that key byte p with value v contributes.
  uint64_t code_[8][256] = {};
  // Where each ascending stretch of the load starts; stretches_ > kMaxStretches means "too many",
  // and from then on the keys are kept for the radix sort.
  uint32_t stretchStart_[kMaxStretches + 1] = {};
  int stretches_ = 0;
  bool keysKept_ = false;         // a_ holds the prefixes of the load
  uint32_t keySpaceTouched_ = 0;  // prefixes of a_ from its start made resident
  bool sorted_ = false;           // the order of the load is settled
  bool packed_ = false;           // it is in b_ as packed words (else in order_)
  uint64_t packedIndexMask_ = 0;  // the index bits of a packed word
  LargeArray<std::byte> spare_;   // the second output block of writeBlocks() for a small load
  size_t spareBytes_ = 0;
  WorkerPool* workers_;              // null: everything on the caller's thread
  const std::atomic<bool>* cancel_;  // the engine's cancel flag, or null
  // Counters of one radix digit: 2^kMaxDigitBits per worker, and per chunk of the first pass.
  LargeArray<uint32_t> workerCounts_;
  LargeArray<uint32_t> chunkCounts_;
  uint32_t bucketStart_[(1u << kMaxDigitBits) + 1] = {};  // bucket bounds of the first pass
};

}  // namespace rozudida::sortmerge
