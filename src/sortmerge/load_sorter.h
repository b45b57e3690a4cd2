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
//             order-preservingly to a short code and one 64-bit word holds (code, index); the index
//             in the low bits makes every word distinct, so the numeric order of the words is the
//             order wanted. A first radix pass on the top code bits splits the words into buckets
//             small enough to finish inside the cache.
//   wide    - otherwise a (key prefix as big-endian uint64, index) pair of 16 bytes, sorted by a
//             stable radix pass per key byte that varies; keys longer than 8 bytes settle equal
//             prefixes by comparing the rest of the key bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sortmerge/large_array.h"
#include "sortmerge/record_layout.h"
#include "sortmerge/record_writer.h"

namespace rozudida::sortmerge {

class LoadSorter {
 public:
  // Bytes of sort space one record needs beside its own bytes: two arrays of 16-byte entries (the
  // wide form and its radix scratch) and the 4-byte index of the resulting order.
  static constexpr uint64_t kBytesPerRecord = 16 + 16 + 4;

  explicit LoadSorter(const RecordLayout& layout) : layout_(layout) {}

  // Reserves sort space for `capacity` records; false when the memory cannot be had. The pages are
  // not touched here, so a large capacity costs only what a load really fills.
  bool allocate(uint32_t capacity);

  // Starts a new load.
  void beginLoad();
  // The records taken from now on lie one after another from `first` on, until the next segment
  // starts. A load may be made of several segments (the load's own array, files lent whole); they
  // must stay in place until the load has been written.
  void startSegment(const std::byte* first);
  // Takes the keys of the next `count` records of the current segment (the records before them in
  // it are looked at to tell where a stretch ends; a segment always starts a stretch).
  void addKeys(uint32_t count);
  uint32_t count() const { return count_; }

  // Orders the records whose keys were taken since beginLoad(): the indexes of the records in
  // order, counted over all segments. The span stays valid until the next beginLoad().
  std::span<const uint32_t> order();

  // Settles the order of a load that needs a radix sort (a load of few stretches is merged while it
  // is written instead). Optional: writeInOrder() does it when it has not been done.
  void sort();

  // Appends the records to `out` in order: the same order as order(), but a load of few stretches
  // is merged straight into `out` without building the index order. Returns the first failure of
  // writing a block, or kStatusOk; the records of the last block are left in `out` to be flushed.
  int16_t writeInOrder(RecordWriter& out);

 private:
  // Ascending stretches beyond this many make the natural merge lose to the radix sort.
  static constexpr int kMaxStretches = 32;
  // Radix digits of at most 11 bits: 2048 counters per digit stay in the first-level cache.
  static constexpr int kMaxDigitBits = 11;

  // Where the records from index `first` on lie.
  struct Segment {
    uint32_t first;
    const std::byte* base;
  };

  const std::byte* recordAt(uint32_t index) const;
  // Records a stretch starting at `index`; false when that makes too many for a merge.
  bool startStretch(uint32_t index);
  bool sortPacked();
  void sortWide();
  // Calls emit(index, record) for every record in order, merging the stretches; stops when emit
  // fails.
  template <typename Emit>
  int16_t mergeStretches(Emit emit);
  // Stores the prefixes and marks the byte values of records [from, to): done while reading once
  // the load is known to need a radix sort, and for the records before that point when it becomes
  // known.
  void keepKeys(uint32_t from, uint32_t to);

  RecordLayout layout_;             // record length and key field
  uint32_t capacity_ = 0;           // records the sort space holds
  uint32_t count_ = 0;              // records whose keys were taken for this load
  std::vector<Segment> segments_;   // the load's segments by first index; the last one is filling
  LargeArray<uint64_t> a_;          // 2 * capacity words: prefixes, then entries or packed words
  LargeArray<uint64_t> b_;          // 2 * capacity words: radix scratch
  LargeArray<uint32_t> order_;      // capacity indexes: the wide form's order, and order()'s result
  // seen_[p][v] != 0 when key byte p took the value v in this load (p < 8).
  uint8_t seen_[8][256] = {};
  // code_[p][v]: the packed-word bits that key byte p with value v contributes.
  uint64_t code_[8][256] = {};
  // Where each ascending stretch of the load starts; stretches_ > kMaxStretches means "too many",
  // and from then on the keys are kept for the radix sort.
  uint32_t stretchStart_[kMaxStretches + 1] = {};
  int stretches_ = 0;
  bool keysKept_ = false;           // a_ holds the prefixes and seen_ the byte values of the load
  bool sorted_ = false;             // the order of the load is settled
  bool packed_ = false;             // it is in b_ as packed words (else in order_)
  uint64_t packedIndexMask_ = 0;    // the index bits of a packed word
  uint32_t counts_[1u << kMaxDigitBits] = {};        // counters of one radix digit
  uint32_t bucketStart_[(1u << kMaxDigitBits) + 1] = {};  // bucket bounds of the first packed pass
};

}  // namespace rozudida::sortmerge
