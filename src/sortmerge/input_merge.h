// Merging inputs that are each in key order (as data files are kept) straight into the output, a
// block of each input at a time: no memory-load sort, no work files. Among equal keys the earlier
// input goes first, which is the stable order of the inputs' concatenation.
//
// Every block is checked as it is read: its records must be in key order, the first one not before
// the last record of the input's block before it. A block that is not stops the merge before any
// of its records is written, and the caller sorts the inputs the ordinary way instead. So the
// records written are always in order, whatever another program does to an input meanwhile: the
// bytes are copied into the merge's own buffers as they are read, and checked there. Each input is
// read up to the last whole record it held when it was opened, no further (bytes appended later
// are not read); a read that comes to an end before that is a failed read, CannotReadInput, and the
// failure watch is told that the file is shorter than when it was opened.
//
// The merge goes in steps. In each step the file work writes what earlier steps merged (once a
// large piece of it is ready) and reads the next block of each input that needs one (into the
// second buffer of that input), and the merge merges the blocks at hand until one of them is used
// up. Both run on the caller's thread: handed to a second thread, the file work of a step took
// longer than the step saved, as every block then moves between two processors' caches.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/file_system.h"
#include "sortmerge/failure_watch.h"
#include "sortmerge/progress_line.h"
#include "sortmerge/record_layout.h"
#include "sortmerge/record_writer.h"
#include "sortmerge/stretch_merge.h"

namespace rozudida::sortmerge {

class InputMerge {
 public:
  // The most inputs one merge takes.
  static constexpr int kMaxInputs = kMaxMergedStretches;

  InputMerge(FailureWatch& files, const RecordLayout& layout, uint8_t openMode)
      : files_(files), layout_(layout), openMode_(openMode) {}
  // Closes every input still open: only a merge that failed or was given up leaves any.
  ~InputMerge();
  InputMerge(const InputMerge&) = delete;
  InputMerge& operator=(const InputMerge&) = delete;

  // Opens the inputs (1 to kMaxInputs) in list order, finds their lengths and reads the first block
  // of each. `arena` holds the inputs' blocks and the output's (four records per input at least).
  // CannotOpenInput or CannotReadInput when that fails; Ok with inOrder() false when a first block
  // is out of key order.
  SortStatus open(std::span<const std::string_view> names, std::span<std::byte> arena);

  // False once a block read was found out of key order: the merge is to be given up.
  bool inOrder() const { return inOrder_; }
  // Whole records read from the inputs so far.
  int64_t recordsRead() const { return recordsRead_; }
  // The whole records the inputs held when they were opened: what the output will hold unless
  // they change.
  uint64_t recordsHeld() const { return recordsHeld_; }

  // Writes every record of the inputs to `out` (whose own block is not used) in order, shows
  // "READING..." with the records read so far after every step that read, and closes each input
  // when it is used up (CannotCloseInput). Ok with inOrder() false: it stopped at a block out of
  // order.
  SortStatus mergeInto(RecordWriter& out, ProgressLine& progress);

  // Closes the inputs still open, when the merge is given up; CannotCloseInput when one refuses.
  SortStatus closeAll();

 private:
  // What a buffer of an input holds: whole records, then the bytes of a record not yet read to its
  // end.
  struct Block {
    std::byte* data = nullptr;
    size_t filled = 0;  // bytes read into it
    size_t whole = 0;   // bytes of the whole records among them
  };
  // One input: the block being merged, and the next one, read ahead.
  struct Source {
    platform::FileHandle handle = platform::kNoFile;
    Block current;
    Block next;
    size_t capacity = 0;      // whole-record bytes of each buffer
    uint64_t left = 0;        // bytes of the whole records it held when opened not yet read
    bool nextRead = false;    // `next` holds the block after `current`, checked
    bool ended = false;       // read to its end (and closed): no block follows the last one read
    bool outOfOrder = false;  // the block read last is not in key order: the merge is given up
  };

  // Reads the block after `after` into `into` (whole records, at least one unless every record
  // the input held when opened has been read: then it is closed), moving the incomplete record at the end of
  // `after` to the front first, and checks its order against `after`'s last record.
  SortStatus readBlock(Source& source, const Block& after, Block& into, int64_t& records);
  // True when the records of the block, after the record at `last` (when not null), are in key
  // order.
  bool keyOrdered(const std::byte* last, const Block& block) const;
  // The step's file work: writes `pending` and reads ahead for every input without a next block.
  SortStatus readAndWrite(RecordWriter& out, std::span<const std::byte> pending, int64_t& records);
  // The step's merge into `to`, which has room for whatever the blocks at hand hold (`step_`
  // bytes): the bytes merged.
  size_t mergeStep(std::byte* to);

  FailureWatch& files_;
  RecordLayout layout_;
  uint8_t openMode_;  // the open mode of the inputs
  int inputs_ = 0;
  Source sources_[kMaxInputs];
  Stretch stretch_[kMaxInputs];  // the records of each input's current block not yet merged
  std::byte* output_[2] = {};    // the output halves, merged into and written by turns
  size_t half_ = 0;              // whole-record bytes of each half
  size_t step_ = 0;              // the most one merge step writes: a block of every input
  bool inOrder_ = true;
  int64_t recordsRead_ = 0;
  uint64_t recordsHeld_ = 0;  // whole records of the inputs' lengths when opened
};

}  // namespace rozudida::sortmerge
