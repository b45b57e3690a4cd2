// The sort/merge engine: one call that reads fixed-length record files in list order, orders their
// records by one key field (equal keys keep their input order) and writes one output file, steered
// by a control string.
//
// Order: ascending by the key bytes compared as unsigned values; among equal keys, the position of
// the record in the concatenation of all inputs. No record is dropped, merged or altered.
//
// Memory: the engine works in at most one memory-load of working memory (plus a few small fixed
// buffers). Inputs that are each in key order, as data files are kept, are merged straight into
// the output a block at a time, whatever their size; otherwise an input larger than one load is
// cut into sorted runs kept in work files named "SW" + six digits + ".00" + run character in the
// current directory, at most 30 at a time, and merged into the output; no work file is left after
// success.
//
// Files: every file the engine writes is a new one. The output is written under a name of its own
// beside it ("N-VORK.$00" for "N-VORK.DAT") and is complete before anything names it, so that what
// the output's name led to before (a file, a link to another file) is never written, and is still
// there, unchanged, when the sort fails. By default the engine then gives the output its name: it
// puts the file on stable storage, renames it over the output's name and flushes the directory.
// A caller that asks for it (SortOptions::callerPlacesOutput) gets the complete file closed under
// its own name, neither flushed nor renamed, and gives it the name itself. After a failure,
// or when it is cancelled, the engine removes every file it created (its work files, the
// unfinished output) and nothing else; until then they are temporary files of the file system,
// which a process that dies by a signal removes too, and so is an output left to the caller until
// the caller places it. Input bytes are copied into the engine's own memory as they are read.
//
// Inputs: each input is what it holds when the engine opens it, its whole records then, whichever
// way it is sorted. Bytes another program appends later are not read; a read that comes to an end
// before those records are all read (the file was cut meanwhile) is a failed read, CannotReadInput,
// as a work file that ends before the records written to it is CannotReadWorkFile; the result's
// error then holds platform::kShorterThanOpened (kShorterThanWritten). A read that gives fewer
// bytes than asked and more than none is read on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "sortmerge/sort_settings.h"
#include "sortmerge/sort_status.h"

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

// Inputs are read straight into the memory-load a block at a time, and sorted records are gathered
// in a block before each write; the progress line moves on and the cancel flag is looked at once a
// block. 1 MiB makes the cost of a call vanish beside the copy and still updates the line every
// 27,000 or so records of 38 bytes.
inline constexpr size_t kDefaultBlockBytes = size_t{1} << 20;

struct SortOptions {
  uint64_t memoryLoad = kDefaultMemoryLoad;  // bytes of one memory-load
  // Threads that sort and gather a load; 1 keeps all work on the caller's thread. The output is
  // the same for every count.
  int threads = 1;
  // False: the engine gives the output its name, on stable storage first and its directory flushed
  // after. True: the engine leaves the complete output closed under its own name
  // (SortResult::unnamedOutput) and flushes nothing; the caller then puts it on stable storage,
  // renames it over the output's name and flushes the directory, or removes it. For a caller that
  // must do something else before that name may change, and has the flush run meanwhile.
  // (Flushing here, while work files are deleted, would also hold their deletion behind the flush.)
  bool callerPlacesOutput = false;
  // The rights the output gets from its creation under its temporary name on. Work files are
  // always the owner's alone (platform::kOwnerOnlyRights) while they exist.
  platform::NewFileRights outputRights{};
  // Raised (by a signal handler, say) to stop the sort: it is checked before every block read into
  // the memory-load and every block written, on whichever thread does that, and once it is seen
  // the sort removes its files and ends with Cancelled. Null: never.
  const std::atomic<bool>* cancel = nullptr;
  // Bytes of one block read into the memory-load, and of the block a write takes (at least one
  // record of it). Tests set a few KiB, so that an input of kilobytes is read and written in
  // many blocks.
  size_t blockBytes = kDefaultBlockBytes;
};

struct SortResult {
  int32_t count = 0;  // records written since the start of the last merge (all of them on success)
  SortStatus status = SortStatus::Ok;  // Ok, or what failed
  // After a failure: the file it is about, as the caller named it (the output's name also while
  // the output is written under its own name), and the errno of the call that failed, or a reason
  // of platform/error_text.h when none failed (a file shorter than when it was opened); empty and
  // 0 when there is no such file or the reason is not known.
  std::string failedFile;
  int error = 0;
  // On success: the file written, which the output's name (or unnamedOutput) then stands for;
  // nullopt when the file system cannot tell. A caller that goes on to rely on that name can check
  // it still does.
  std::optional<platform::FileIdentity> output;
  // On success with SortOptions::callerPlacesOutput: the name the complete output lies under
  // ("N-VORK.$00"), the caller's to place or remove from then on. Empty otherwise.
  std::string unnamedOutput;
};

// Sorts the records of the files named in `inputList` (joined by "+") into `outputName`. The output
// takes its name only after all input has been read (or is left to the caller to name), so it may be
// one of the inputs. The console cursor
// is back where it was when the call returns, whatever the outcome.
SortResult sortMerge(std::string_view inputList, std::string_view outputName, std::string_view control,
                     platform::FileSystem& files, ProgressConsole& console, const SortOptions& options);

}  // namespace rozudida::sortmerge
