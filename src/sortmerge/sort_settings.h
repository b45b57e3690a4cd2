// The engine's two settings, the memory-load and the thread count: their defaults, their limits and
// how an operator's text for each is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace rozudida::sortmerge {

// 64 MiB: one load holds about 950,000 data records of 38 bytes with their sort entries, which is
// more than the databases this program merges usually hold, so they sort in memory; it stays small
// beside the memory of any machine the program runs on, and larger inputs still sort, through work
// files, at roughly the cost of writing the data once more. The load of a call told no size, and
// the least that sizedMemoryLoad() gives an input that needs more.
inline constexpr uint64_t kDefaultMemoryLoad = uint64_t{64} << 20;

// A sized load takes at most a quarter of the memory available. The load is not all the run holds
// at once: beside the records read (38 of a record's 74 bytes) the page cache keeps the inputs and
// then the output, which the index pass reads again straight after, and the machine keeps running
// its other programs. A quarter leaves room for all of that with some to spare; a whole-input load
// that needs more is cut into runs, through work files, as any large input is.
inline constexpr uint64_t kMemoryShareDivisor = 4;

// The memory-load for inputs of `inputBytes` bytes of `recordLength`-byte records when none is
// set: room for every whole record of the input (it then sorts in one load, with no work file)
// when that fits in kDefaultMemoryLoad or in a quarter of `memoryAvailable` (0: not known), else
// the larger of those two. Never more than the input needs, so a small input takes little.
uint64_t sizedMemoryLoad(uint64_t inputBytes, uint32_t recordLength, uint64_t memoryAvailable);

// The records of `recordLength` bytes that one memory-load of `memoryLoad` bytes holds with their
// sort space. Inputs with more records than that, taken together, are sorted through work files,
// unless each is in key order (which only reading them tells).
uint64_t loadCapacity(uint64_t memoryLoad, uint32_t recordLength);

// The length of the data records this program sorts (the driver checks it against their layout).
inline constexpr uint32_t kDataRecordLength = 38;
// The smallest memory-load parseMemoryLoad accepts: one data record with its sort space (two
// 16-byte entries, the widest entry form, and a 4-byte index).
inline constexpr uint64_t kMinimumMemoryLoad = kDataRecordLength + 2 * 16 + 4;

// "64M", "512K", "1G", "1048576" -> bytes; nullopt for anything else (empty, zero, junk, overflow,
// too small to hold a record).
std::optional<uint64_t> parseMemoryLoad(std::string_view text);

// The largest thread count parseThreadCount accepts.
inline constexpr int kMaxThreads = 1024;

// "1" to "1024" -> that count; nullopt for anything else (empty, zero, signs, junk, too many).
std::optional<int> parseThreadCount(std::string_view text);

}  // namespace rozudida::sortmerge
