// Filling the memory-load: the inputs are read in list order straight into the load's record
// space, a block at a time, and the sorter takes each block's keys while the block is still in the
// cache. A load ends when it is full or the inputs are used up; the next load goes on at the next
// whole record of the input where the last one stopped.
//
// Each input is what it holds when it is opened: its whole records then. A read that ends before
// them is a failed read (CannotReadInput, platform::kShorterThanOpened noted for the file).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "sortmerge/failure_watch.h"
#include "sortmerge/large_array.h"
#include "sortmerge/load_sorter.h"
#include "sortmerge/progress_line.h"
#include "sortmerge/record_layout.h"
#include "sortmerge/sort_merge.h"
#include "sortmerge/worker_pool.h"

namespace rozudida::sortmerge {

class LoadFiller {
 public:
  // Every argument must outlive the filler. `blockBytes` is the most one read asks for.
  LoadFiller(const std::vector<std::string_view>& inputs, const RecordLayout& layout, uint8_t inputOpenMode,
             FailureWatch& files, ProgressLine& progress, WorkerPool& workers, LoadSorter& sorter,
             size_t blockBytes, const std::atomic<bool>* cancel)
      : inputs_(inputs),
        layout_(layout),
        inputOpenMode_(inputOpenMode),
        files_(files),
        progress_(progress),
        workers_(workers),
        sorter_(sorter),
        blockBytes_(blockBytes),
        cancel_(cancel) {}

  // Reserves the record space of a load of `capacity` records (at least one); false when the
  // memory cannot be had. Its pages are not touched here.
  [[nodiscard]] bool allocate(uint32_t capacity);
  // Fills the load from the inputs until it is full or the inputs are used up.
  SortStatus fill();
  // After a full load: is there another whole record in this input or a later one? Inputs found to
  // hold no further record are closed on the way, and the next one opened, as their turn has come.
  SortStatus moreInput(bool& more);
  // Before the next load, once the last one is written: the input is read on from its next whole
  // record, wherever writing left things. CannotRepositionInput when that fails.
  SortStatus reposition();
  // After a failure: closes the input being read, if any (the failure is what is reported).
  void closeAfterFailure();

  bool inputDone() const { return inputDone_; }  // every input has been read and closed
  uint32_t capacity() const { return capacity_; }
  uint32_t loaded() const { return loaded_; }           // records in the load now
  int64_t recordsRead() const { return recordsRead_; }  // whole records read, over all loads
  // The load's record space: free to lend out while no load is being filled or sorted.
  std::span<std::byte> space() { return {records_.get(), size_t{capacity_} * layout_.recordLength}; }

 private:
  SortStatus openNextInput();
  SortStatus closeInput();
  // Makes the pages of records_ that reads of the current input will fill up to `end` resident,
  // kTouchAhead at a time, on all workers.
  void touchAhead(size_t end);
  bool cancelled() const { return cancel_ != nullptr && cancel_->load(std::memory_order_relaxed); }

  const std::vector<std::string_view>& inputs_;  // the input names in list order
  RecordLayout layout_;
  uint8_t inputOpenMode_;
  FailureWatch& files_;
  ProgressLine& progress_;
  WorkerPool& workers_;
  LoadSorter& sorter_;
  size_t blockBytes_;
  const std::atomic<bool>* cancel_;  // SortOptions::cancel

  LargeArray<std::byte> records_;  // the memory-load's records, capacity_ of them
  uint32_t capacity_ = 0;          // records one load holds
  uint32_t loaded_ = 0;            // records in the load now
  size_t readBytes_ = 0;           // bytes of the load's whole records read into records_
  bool readingSegment_ = false;    // reads continue the load's current segment in records_

  size_t nextInput_ = 0;                            // index in inputs_ of the next input to open
  platform::FileHandle input_ = platform::kNoFile;  // the input being read
  uint64_t inputOffset_ = 0;                        // offset in it after its last whole record taken
  uint64_t inputLength_ = 0;                        // bytes of its whole records when opened
  size_t touched_ = 0;                              // bytes of records_ from its start made resident
  size_t partial_ = 0;                              // bytes of an incomplete record after the load's records
  bool inputDone_ = false;                          // every input has been read and closed
  int64_t recordsRead_ = 0;                         // whole records read from the inputs, over all loads
};

}  // namespace rozudida::sortmerge
