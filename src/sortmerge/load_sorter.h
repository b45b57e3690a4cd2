// Sorting one memory-load: the records stay where they were read; what is sorted is a key per record
// and its index, and the result is the order of record indexes. The order is ascending by the key
// bytes as unsigned values, and by record index among equal keys (the index is the input order).
//
// Two entry forms, chosen per load:
//   packed  - when the load's key bytes take few distinct values per position, each key is mapped
//             order-preservingly to a short code and one 64-bit word holds (code, index); the index
//             in the low bits makes every word distinct, so sorting the words settles ties too.
//   wide    - otherwise a (key prefix as big-endian uint64, index) pair of 16 bytes; keys longer
//             than 8 bytes settle equal prefixes by comparing the rest of the key bytes.
// Both are sorted by a stable least-significant-digit radix sort over the key bits only, skipping
// digits that are the same throughout the load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "sortmerge/record_layout.h"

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

  // First half of the sort: reads the key of each of `count` records (count <= capacity).
  void extractKeys(const std::byte* records, uint32_t count);

  // Second half: orders the records whose keys were extracted last. The span stays valid until the
  // next extractKeys().
  std::span<const uint32_t> order(const std::byte* records);

  // Sort space that order() no longer needs: scratch for the caller until the next extractKeys().
  std::span<std::byte> spareSpace();

 private:
  bool sortPacked();
  void sortWide(const std::byte* records);

  RecordLayout layout_;             // record length and key field
  uint32_t capacity_ = 0;           // records the sort space holds
  uint32_t count_ = 0;              // records whose keys were extracted last
  std::unique_ptr<uint64_t[]> a_;   // 2 * capacity words: prefixes, then entries or packed words
  std::unique_ptr<uint64_t[]> b_;   // 2 * capacity words: radix scratch
  std::unique_ptr<uint32_t[]> order_;  // capacity indexes: the result of order()
  // seen_[p][v] != 0 when key byte p took the value v in this load (p < 8).
  uint8_t seen_[8][256] = {};
  // code_[p][v]: the packed-word bits that key byte p with value v contributes.
  uint64_t code_[8][256] = {};
  // Radix digits of at most 11 bits: 2048 counters per digit stay in the first-level cache, and a
  // 32-bit code takes three passes instead of four; a 64-bit word needs at most six digits.
  static constexpr int kMaxDigitBits = 11;
  uint32_t digitCounts_[6 << kMaxDigitBits] = {};  // counters of every digit of one packed sort
};

}  // namespace rozudida::sortmerge
