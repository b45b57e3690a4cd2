// The sort/merge engine: one call that reads fixed-length record files in list order, orders their
// records by one key field (equal keys keep their input order) and writes one output file, steered
// by a control string.
//
// Order: ascending by the key bytes compared as unsigned values; among equal keys, the position of
// the record in the concatenation of all inputs. No record is dropped, merged or altered.
//
// Memory: the engine works in at most one memory-load of working memory (plus a few small fixed
// buffers). An input larger than one load is cut into sorted runs kept in work files named
// "SW" + six digits + ".00" + run character in the current directory, at most 30 at a time, and
// merged into the output; no work file is left after success.
//
// Files: every file the engine writes is a new one. The output is written under a name of its own
// beside it ("N-VORK.$00" for "N-VORK.DAT"), put on stable storage and then renamed over the
// output's name, so that what that name led to before (a file, a link to another file) is never
// written, and is still there, unchanged, when the sort fails. After a failure the engine removes
// every file it created (its work files, the unfinished output) and nothing else. Input bytes are
// copied into the engine's own memory as they are read.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/file_system.h"

namespace rozudida::sortmerge {

// The console's ordinary character output, handed in for the progress line. Rows/columns 1-based.
class ProgressConsole {
 public:
  virtual ~ProgressConsole() = default;
  virtual int cursorRow() const = 0;
  virtual int cursorColumn() const = 0;
  virtual void setCursor(int row, int column) = 0;
  virtual void print(std::string_view text) = 0;  // teletype output at the cursor, console colours
};

// 64 MiB: one load holds about 950,000 data records of 38 bytes with their sort entries, which is
// more than the databases this program merges usually hold, so they sort in memory; it stays small
// beside the memory of any machine the program runs on, and larger inputs still sort, through work
// files, at roughly the cost of writing the data once more.
inline constexpr uint64_t kDefaultMemoryLoad = uint64_t{64} << 20;

// The length of the data records this program sorts (the driver checks it against their layout).
inline constexpr uint32_t kDataRecordLength = 38;
// The smallest memory-load parseMemoryLoad accepts: one data record with its sort space (two
// 16-byte entries, the widest entry form, and a 4-byte index).
inline constexpr uint64_t kMinimumMemoryLoad = kDataRecordLength + 2 * 16 + 4;

struct SortOptions {
  uint64_t memoryLoad = kDefaultMemoryLoad;  // bytes of one memory-load
  // Threads that sort and gather a load; 1 keeps all work on the caller's thread. The output is
  // the same for every count.
  int threads = 1;
};

// The largest thread count parseThreadCount accepts.
inline constexpr int kMaxThreads = 1024;

// Status values, shown on screen as numbers. 0 and those from 201 to 322 are the codes the old
// sort engine reported, kept so that its callers read them as before; 202 and 203 are this
// engine's own, for conditions the old engine had no code for.
inline constexpr int16_t kStatusOk = 0;
inline constexpr int16_t kStatusUnknownKeyword = 201;
inline constexpr int16_t kStatusBadControl = 202;      // a known keyword with unusable arguments, or SORT/FILE missing
inline constexpr int16_t kStatusNoMemory = 203;        // the memory-load cannot be had or holds no record
inline constexpr int16_t kStatusCannotCreate = 210;
inline constexpr int16_t kStatusNoInput = 213;
inline constexpr int16_t kStatusCannotOpenInput = 214;
inline constexpr int16_t kStatusCannotReadInput = 216;
inline constexpr int16_t kStatusCannotCloseInput = 220;
inline constexpr int16_t kStatusCannotReopenWorkFile = 229;
inline constexpr int16_t kStatusCannotCloseOutput = 231;
inline constexpr int16_t kStatusDiskFull = 240;
inline constexpr int16_t kStatusWriteFailed = 241;
inline constexpr int16_t kStatusCannotCloseRun = 307;
inline constexpr int16_t kStatusCannotRenameMerge = 310;
inline constexpr int16_t kStatusCannotCloseWorkFile = 311;
inline constexpr int16_t kStatusCannotDeleteWorkFile = 312;
inline constexpr int16_t kStatusCannotReadWorkFile = 313;
inline constexpr int16_t kStatusCannotRepositionInput = 322;

struct SortResult {
  int32_t count = 0;   // records written since the start of the last merge (all of them on success)
  int16_t status = 0;  // kStatusOk or a failure code above
};

// Sorts the records of the files named in `inputList` (joined by "+") into `outputName`. The output
// is created only after all input has been read, so it may be one of the inputs. The console cursor
// is back where it was when the call returns, whatever the outcome.
SortResult sortMerge(std::string_view inputList, std::string_view outputName, std::string_view control,
                     platform::FileSystem& files, ProgressConsole& console, const SortOptions& options);

// "64M", "512K", "1G", "1048576" -> bytes; nullopt for anything else (empty, zero, junk, overflow,
// too small to hold a record).
std::optional<uint64_t> parseMemoryLoad(std::string_view text);

// "1" to "1024" -> that count; nullopt for anything else (empty, zero, signs, junk, too many).
std::optional<int> parseThreadCount(std::string_view text);

}  // namespace rozudida::sortmerge
