#include "sortmerge/load_sorter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace rozudida::sortmerge {
namespace {

constexpr int kPrefixBytes = static_cast<int>(kKeyPrefixBytes);

// Bits that hold every value from 0 to n - 1.
int bitsFor(uint64_t n) { return n <= 1 ? 0 : 64 - std::countl_zero(n - 1); }

int keyByte(uint64_t prefix, int position) { return static_cast<int>((prefix >> (56 - 8 * position)) & 0xFF); }

// One stable counting pass: `from` to `to` by the digit (word >> shift) & mask, counts given.
void radixPass(const uint64_t* from, uint64_t* to, uint32_t count, int shift, uint64_t mask, uint32_t* counts,
               size_t buckets) {
  uint32_t offset = 0;
  for (size_t d = 0; d < buckets; ++d) {
    uint32_t n = counts[d];
    counts[d] = offset;
    offset += n;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t word = from[i];
    to[counts[(word >> shift) & mask]++] = word;
  }
}

}  // namespace

bool LoadSorter::allocate(uint32_t capacity) {
  // Default-initialised arrays: nothing is written, so untouched pages never become resident.
  size_t words = size_t{2} * std::max<uint32_t>(capacity, 1);
  a_.reset(new (std::nothrow) uint64_t[words]);
  b_.reset(new (std::nothrow) uint64_t[words]);
  order_.reset(new (std::nothrow) uint32_t[std::max<uint32_t>(capacity, 1)]);
  capacity_ = (a_ && b_ && order_) ? capacity : 0;
  return capacity_ == capacity;
}

void LoadSorter::extractKeys(const std::byte* records, uint32_t count) {
  count_ = count;
  std::memset(seen_, 0, sizeof seen_);
  int positions = static_cast<int>(std::min(layout_.keyLength, kKeyPrefixBytes));
  uint64_t* prefixes = a_.get();
  const std::byte* record = records;
  for (uint32_t i = 0; i < count; ++i, record += layout_.recordLength) {
    uint64_t prefix = keyPrefix(record, layout_);
    prefixes[i] = prefix;
    for (int p = 0; p < positions; ++p) seen_[p][keyByte(prefix, p)] = 1;
  }
}

std::span<const uint32_t> LoadSorter::order(const std::byte* records) {
  if (!sortPacked()) sortWide(records);
  return {order_.get(), count_};
}

std::span<std::byte> LoadSorter::spareSpace() {
  return {reinterpret_cast<std::byte*>(a_.get()), size_t{2} * std::max<uint32_t>(capacity_, 1) * sizeof(uint64_t)};
}

// The packed form; false (nothing done) when code and index do not fit one 64-bit word together.
bool LoadSorter::sortPacked() {
  if (layout_.keyLength > kKeyPrefixBytes) return false;
  int positions = static_cast<int>(layout_.keyLength);
  int positionBits[kPrefixBytes] = {};
  int codeBits = 0;
  for (int p = 0; p < positions; ++p) {
    int distinct = 0;
    for (int v = 0; v < 256; ++v) distinct += seen_[p][v];
    positionBits[p] = bitsFor(static_cast<uint64_t>(distinct));
    codeBits += positionBits[p];
  }
  int indexBits = bitsFor(count_);
  if (codeBits + indexBits > 64) return false;

  // Order-preserving codes: the r-th smallest value seen at position p gets code r, placed so that
  // earlier key bytes are more significant and the index stays in the low bits.
  int active[kPrefixBytes];
  int activeCount = 0;
  int shift = indexBits + codeBits;
  for (int p = 0; p < positions; ++p) {
    shift -= positionBits[p];
    if (positionBits[p] == 0) continue;
    active[activeCount++] = p;
    uint64_t rank = 0;
    for (int v = 0; v < 256; ++v) code_[p][v] = seen_[p][v] ? (rank++) << shift : 0;
  }

  int passes = (codeBits + kMaxDigitBits - 1) / kMaxDigitBits;
  int digitBits = passes == 0 ? 0 : (codeBits + passes - 1) / passes;
  size_t buckets = size_t{1} << digitBits;
  uint32_t* counts = digitCounts_;
  std::fill(counts, counts + static_cast<size_t>(passes) * buckets, 0);
  uint64_t digitMask = buckets - 1;

  uint64_t* words = a_.get();
  for (uint32_t i = 0; i < count_; ++i) {
    uint64_t prefix = words[i];
    uint64_t word = i;
    for (int k = 0; k < activeCount; ++k) word |= code_[active[k]][keyByte(prefix, active[k])];
    words[i] = word;
    for (int d = 0; d < passes; ++d) ++counts[d * buckets + ((word >> (indexBits + d * digitBits)) & digitMask)];
  }

  uint64_t* from = a_.get();
  uint64_t* to = b_.get();
  for (int d = 0; d < passes; ++d) {
    uint32_t* digitCounts = counts + d * buckets;
    int digitShift = indexBits + d * digitBits;
    // A digit that is the same throughout the load leaves the order as it is.
    if (count_ == 0 || digitCounts[(from[0] >> digitShift) & digitMask] == count_) continue;
    radixPass(from, to, count_, digitShift, digitMask, digitCounts, buckets);
    std::swap(from, to);
  }
  uint64_t indexMask = indexBits == 0 ? 0 : (~uint64_t{0} >> (64 - indexBits));
  for (uint32_t i = 0; i < count_; ++i) order_[i] = static_cast<uint32_t>(from[i] & indexMask);
  return true;
}

// The wide form: (prefix, index) pairs, one radix pass per key byte that varies, last byte first.
void LoadSorter::sortWide(const std::byte* records) {
  uint64_t* entries = a_.get();
  // Spread the prefixes into pairs in place, from the end so that no prefix is overwritten unread.
  for (uint32_t i = count_; i-- > 0;) {
    entries[2 * size_t{i}] = entries[i];
    entries[2 * size_t{i} + 1] = i;
  }
  int positions = static_cast<int>(std::min(layout_.keyLength, kKeyPrefixBytes));
  uint64_t* from = a_.get();
  uint64_t* to = b_.get();
  uint32_t counts[256];
  for (int p = positions - 1; p >= 0; --p) {
    int distinct = 0;
    for (int v = 0; v < 256; ++v) distinct += seen_[p][v];
    if (distinct <= 1) continue;
    std::memset(counts, 0, sizeof counts);
    for (uint32_t i = 0; i < count_; ++i) ++counts[keyByte(from[2 * size_t{i}], p)];
    uint32_t offset = 0;
    for (uint32_t& c : counts) {
      uint32_t n = c;
      c = offset;
      offset += n;
    }
    for (uint32_t i = 0; i < count_; ++i) {
      uint64_t prefix = from[2 * size_t{i}];
      size_t slot = counts[keyByte(prefix, p)]++;
      to[2 * slot] = prefix;
      to[2 * slot + 1] = from[2 * size_t{i} + 1];
    }
    std::swap(from, to);
  }
  for (uint32_t i = 0; i < count_; ++i) order_[i] = static_cast<uint32_t>(from[2 * size_t{i} + 1]);
  if (layout_.keyLength <= kKeyPrefixBytes) return;

  // Keys longer than the prefix: within each run of equal prefixes (already in index order), a
  // stable sort on the remaining key bytes.
  const uint32_t restOffset = layout_.keyOffset + kKeyPrefixBytes;
  const uint32_t restLength = layout_.keyLength - kKeyPrefixBytes;
  const uint32_t length = layout_.recordLength;
  auto restLess = [records, restOffset, restLength, length](uint32_t x, uint32_t y) {
    return std::memcmp(records + size_t{x} * length + restOffset, records + size_t{y} * length + restOffset,
                       restLength) < 0;
  };
  uint32_t start = 0;
  for (uint32_t i = 1; i <= count_; ++i) {
    if (i < count_ && from[2 * size_t{i}] == from[2 * size_t{start}]) continue;
    if (i - start > 1) std::stable_sort(order_.get() + start, order_.get() + i, restLess);
    start = i;
  }
}

}  // namespace rozudida::sortmerge
