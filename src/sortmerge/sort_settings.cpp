/*
 * Sizes the sort's memory-load and reads an operator's text for it and for the thread count. Both
 * sizing functions charge a record its own length plus kBytesPerRecord, so a load sized for an
 * input holds exactly its whole records unless a limit cuts it. The two parsers answer nullopt for
 * a value out of range and do not clamp it.
 */
#include "sortmerge/sort_settings.h"

#include <algorithm>
#include <charconv>

#include "sortmerge/load_sorter.h"

namespace rozudida::sortmerge {

static_assert(kMinimumMemoryLoad == kDataRecordLength + LoadSorter::kBytesPerRecord,
              "the smallest load holds one data record");

namespace {

// Record indexes in a load are 32-bit; the cap also keeps a huge memory-load from asking for more
// index space than it could ever fill.
constexpr uint64_t kMaxLoadRecords = uint64_t{1} << 31;

}  // namespace

uint64_t loadCapacity(uint64_t memoryLoad, uint32_t recordLength) {
  return std::min(memoryLoad / (recordLength + LoadSorter::kBytesPerRecord), kMaxLoadRecords);
}

uint64_t sizedMemoryLoad(uint64_t inputBytes, uint32_t recordLength, uint64_t memoryAvailable) {
  // A trailing partial record is not counted, and an empty input still gets room for one: 100
  // bytes of 38-byte records give 2, so 148 bytes are needed.
  const uint64_t records = std::clamp<uint64_t>(inputBytes / recordLength, 1, kMaxLoadRecords);
  const uint64_t needed = records * (recordLength + LoadSorter::kBytesPerRecord);
  return std::min(needed, std::max(kDefaultMemoryLoad, memoryAvailable / kMemoryShareDivisor));
}

std::optional<uint64_t> parseMemoryLoad(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  uint64_t multiplier = 1;
  switch (text.back()) {
    case 'K':
    case 'k': multiplier = uint64_t{1} << 10; break;
    case 'M':
    case 'm': multiplier = uint64_t{1} << 20; break;
    case 'G':
    case 'g': multiplier = uint64_t{1} << 30; break;
    default: break;
  }
  if (multiplier != 1) {
    text.remove_suffix(1);
  }
  if (text.empty() || text.front() < '0' || text.front() > '9') {
    return std::nullopt;
  }
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The digits must reach the end: "64MB" stops at M, since only a final unit letter is stripped.
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  // Tested before multiplying, which would wrap: 17179869184G is 2^64 and would become 0.
  if (value > UINT64_MAX / multiplier) {
    return std::nullopt;
  }
  value *= multiplier;
  if (value < kMinimumMemoryLoad) {
    return std::nullopt;
  }
  return value;
}

std::optional<int> parseThreadCount(std::string_view text) {
  if (text.empty() || text.front() < '0' || text.front() > '9') {
    return std::nullopt;
  }
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  if (value < 1 || value > kMaxThreads) {
    return std::nullopt;
  }
  return value;
}

}  // namespace rozudida::sortmerge
