// Merging inputs that are each in key order (as data files are kept) straight into the output, a
// block of each input at a time: no memory-load sort, no work files. Among equal keys the earlier
// input goes first, which is the stable order of the inputs' concatenation.
//
// Every block is checked as it is read: its records must be in key order, the first one not before
// the last record of the input's block before it. A block that is not stops the merge before any
// of its records is written, and the caller sorts the inputs the ordinary way instead. So the
// records written are always in order, whatever another program does to an input meanwhile: the
// bytes are copied into the merge's own buffers as they are read, and checked there.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "sortmerge/progress_line.h"
#include "sortmerge/record_layout.h"
#include "sortmerge/record_writer.h"
#include "sortmerge/stretch_merge.h"

namespace rozudida::sortmerge {

class InputMerge {
 public:
  // The most inputs one merge takes.
  static constexpr int kMaxInputs = kMaxMergedStretches;

  InputMerge(platform::FileSystem& files, const RecordLayout& layout, uint8_t openMode)
      : files_(files), layout_(layout), openMode_(openMode) {}
  // Closes every input still open: only a merge that failed or was given up leaves any.
  ~InputMerge();
  InputMerge(const InputMerge&) = delete;
  InputMerge& operator=(const InputMerge&) = delete;

  // Opens the inputs (1 to kMaxInputs) in list order, finds their lengths and reads the first block
  // of each into its share of `arena`, which must hold one record per input. CannotOpenInput or
  // CannotReadInput when that fails; Ok with inOrder() false when a first block is out of key order.
  SortStatus open(std::span<const std::string_view> names, std::span<std::byte> arena);

  // False once a block read was found out of key order: the merge is to be given up.
  bool inOrder() const { return inOrder_; }
  // Whole records read from the inputs so far.
  int64_t recordsRead() const { return recordsRead_; }
  // The whole records the inputs held when they were opened: what the output will hold unless
  // they change.
  uint64_t recordsHeld() const { return recordsHeld_; }

  // Appends every record of the inputs to `out` in order, the last block left in `out` to be
  // flushed, and shows "READING..." with the records read so far after every block. Each input
  // is closed when it is used up (CannotCloseInput). Ok with inOrder() false: it stopped at a
  // block out of order.
  SortStatus mergeInto(RecordWriter& out, ProgressLine& progress);

  // Closes the inputs still open, when the merge is given up; CannotCloseInput when one refuses.
  SortStatus closeAll();

 private:
  // One input being read: a buffer of whole records, refilled from the file, and after them the
  // bytes of a record not yet read to its end.
  struct Source {
    platform::FileHandle handle = platform::kNoFile;
    std::byte* buffer = nullptr;  // start of this input's share of the arena
    size_t capacity = 0;          // whole-record bytes of the buffer
    size_t filled = 0;            // bytes in the buffer
    size_t whole = 0;             // bytes of the whole records among them
    bool hasLast = false;         // last_ holds the last record of an earlier block
    bool ended = false;           // read to its end and closed
  };

  // Reads the input's next block (whole records, at least one unless the input has ended) and
  // checks its order; the stretch of the input is then that block.
  SortStatus refill(int input);
  // True when the `count` records at `records`, after the record at `last` (when not null), are in
  // key order.
  bool keyOrdered(const std::byte* last, const std::byte* records, size_t count) const;
  std::byte* lastRecord(int input) {
    return last_.data() + size_t{layout_.recordLength} * static_cast<size_t>(input);
  }

  platform::FileSystem& files_;
  RecordLayout layout_;
  uint8_t openMode_;  // the open mode of the inputs
  int inputs_ = 0;
  Source sources_[kMaxInputs];
  Stretch stretch_[kMaxInputs];  // the records of each input's block not yet written
  std::vector<std::byte> last_;  // per input, the last record of its block before the current one
  bool inOrder_ = true;
  int64_t recordsRead_ = 0;
  uint64_t recordsHeld_ = 0;  // whole records of the inputs' lengths when opened
};

}  // namespace rozudida::sortmerge
