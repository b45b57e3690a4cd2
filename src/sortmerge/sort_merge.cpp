#include "sortmerge/sort_merge.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/error_text.h"
#include "sortmerge/failure_watch.h"
#include "sortmerge/input_merge.h"
#include "sortmerge/large_array.h"
#include "sortmerge/load_sorter.h"
#include "sortmerge/own_files.h"
#include "sortmerge/progress_line.h"
#include "sortmerge/record_layout.h"
#include "sortmerge/record_writer.h"
#include "sortmerge/run_merge.h"
#include "sortmerge/sort_control.h"
#include "sortmerge/work_files.h"
#include "sortmerge/worker_pool.h"

namespace rozudida::sortmerge {

namespace {

// With several workers, the pages of the load a read is about to fill are made resident this many
// bytes ahead, by all workers at once, in pieces of kTouchPiece: the kernel clears each new page
// before the read copies into it, and one thread clearing a large load costs more than the copy.
constexpr size_t kTouchAhead = size_t{16} << 20;
constexpr size_t kTouchPiece = size_t{1} << 20;

std::unique_ptr<std::byte[]> allocateBytes(size_t size) {
  // Default-initialised: untouched pages of a large load never become resident.
  return std::unique_ptr<std::byte[]>(new (std::nothrow) std::byte[std::max<size_t>(size, 1)]);
}

// The names of `inputList`, split at "+" and used as written; false when memory ran out.
bool splitInputList(std::string_view inputList, std::vector<std::string_view>& names) {
  for (;;) {
    size_t plus = inputList.find('+');
    if (!grown([&] { names.push_back(inputList.substr(0, plus)); })) {
      return false;
    }
    if (plus == std::string_view::npos) {
      break;
    }
    inputList.remove_prefix(plus + 1);
  }
  bool anyName = std::any_of(names.begin(), names.end(), [](std::string_view name) {
    return name.find_first_not_of(' ') != std::string_view::npos;
  });
  if (!anyName) {
    names.clear();
  }
  return true;
}

// Puts the console cursor back where it was, whichever way the call ends.
class CursorKeeper {
 public:
  explicit CursorKeeper(ProgressConsole& console)
      : console_(console), row_(console.cursorRow()), column_(console.cursorColumn()) {}
  ~CursorKeeper() { console_.setCursor(row_, column_); }
  CursorKeeper(const CursorKeeper&) = delete;
  CursorKeeper& operator=(const CursorKeeper&) = delete;

 private:
  ProgressConsole& console_;
  int row_;
  int column_;
};

// One call of the engine. Inputs that are each in key order are merged straight into the output.
// Otherwise (the ordinary sort) reading fills the memory-load from the inputs in list order; a full
// load with more input behind it is sorted and written as a run; the last load is written to the
// output directly when there are no runs, else as the last run, and the runs are merged into the
// output.
class SortMergeRun {
 public:
  SortMergeRun(std::vector<std::string_view> inputs, std::string_view outputName, const SortControl& control,
               platform::FileSystem& files, ProgressConsole& console, const SortOptions& options)
      : inputs_(std::move(inputs)),
        layout_{control.recordLength, control.keyOffset, control.keyLength},
        inputOpenMode_(control.inputOpenMode),
        files_(files),
        progress_(console, control.showProgress, control.progressRow, control.progressColumn),
        memoryLoad_(options.memoryLoad),
        blockBytes_(std::max<size_t>(options.blockBytes, layout_.recordLength)),
        cancel_(options.cancel),
        workers_(options.threads),
        sorter_(layout_, &workers_, cancel_),
        own_(files_, outputName, options.outputRights, options.callerPlacesOutput) {}

  SortStatus run();
  int64_t count() const { return count_; }
  // After a failed run(): the file the failure is about, as the caller named it, and its errno.
  const FailureWatch::Failure& failure() const { return failure_; }
  const std::optional<platform::FileIdentity>& output() const { return own_.output(); }
  // After a successful run() that left the output to the caller: its name.
  const std::string& unnamedOutput() const { return own_.unnamedOutput(); }

 private:
  SortStatus runSteps();
  SortStatus allocate();
  SortStatus mergeSortedInputs(bool& merged);
  SortStatus fillLoad();
  SortStatus moreInput(bool& more);
  SortStatus openNextInput();
  SortStatus closeInput();
  // Makes the pages of records_ that reads of the current input will fill up to `end` resident,
  // kTouchAhead at a time, on all workers.
  void touchAhead(size_t end);
  SortStatus sortAndWrite(const Target& target);
  SortStatus writeRun();
  void preallocate(platform::FileHandle handle, uint64_t records);
  SortStatus intermediateMerge();
  SortStatus finalMerge();
  SortStatus mergeRunsInto(const Target& target, const MergeProgress& progress);
  SortStatus deleteRuns(size_t count);
  std::span<std::byte> mergeArena(size_t runs);
  bool cancelled() const { return cancel_ != nullptr && cancel_->load(std::memory_order_relaxed); }

  std::vector<std::string_view> inputs_;  // the input names in list order
  RecordLayout layout_;
  uint8_t inputOpenMode_;
  FailureWatch files_;  // every file call of this run goes through it
  ProgressLine progress_;
  uint64_t memoryLoad_;
  size_t blockBytes_;                // SortOptions::blockBytes, one record at least
  const std::atomic<bool>* cancel_;  // SortOptions::cancel

  WorkerPool workers_;  // before sorter_, which uses it
  LoadSorter sorter_;
  LargeArray<std::byte> records_;            // the memory-load's records, capacity_ of them
  uint32_t capacity_ = 0;                    // records one load holds
  uint32_t loaded_ = 0;                      // records in the load now
  size_t readBytes_ = 0;                     // bytes of the load's whole records read into records_
  bool readingSegment_ = false;              // reads continue the load's current segment in records_
  std::unique_ptr<std::byte[]> writeBlock_;  // blockBytes_ of them
  std::unique_ptr<std::byte[]> smallArena_;  // merge buffers when the load is too small to lend them

  size_t nextInput_ = 0;                            // index in inputs_ of the next input to open
  platform::FileHandle input_ = platform::kNoFile;  // the input being read
  uint64_t inputOffset_ = 0;                        // offset in it after its last whole record taken
  uint64_t inputLength_ = 0;                        // bytes of its whole records when opened
  size_t touched_ = 0;                              // bytes of records_ from its start made resident
  size_t partial_ = 0;                              // bytes of an incomplete record after the load's records
  bool inputDone_ = false;                          // every input has been read and closed

  int64_t recordsRead_ = 0;    // whole records read from the inputs, over all loads
  int64_t count_ = 0;          // records written since the start of the last merge
  std::vector<RunFile> runs_;  // the runs now in work files, in input order
  int intermediatePasses_ = 0;
  OwnFiles own_;                   // the work files and the output, from their creation on
  FailureWatch::Failure failure_;  // what run() failed on, once it has
};

SortStatus SortMergeRun::allocate() {
  const uint64_t capacity = loadCapacity(memoryLoad_, layout_.recordLength);
  if (capacity == 0) {
    return SortStatus::NoMemory;
  }
  capacity_ = static_cast<uint32_t>(capacity);
  records_ = allocateLarge<std::byte>(size_t{capacity_} * layout_.recordLength);
  writeBlock_ = allocateBytes(blockBytes_);
  // The list never holds more than this.
  const bool lists = grown([this] { runs_.reserve(kMaxRuns); }) && own_.reserve();
  if (!records_ || !writeBlock_ || !lists || !sorter_.allocate(capacity_)) {
    return SortStatus::NoMemory;
  }
  return SortStatus::Ok;
}

// Inputs that are each in key order are merged straight into the output. When they turn out not
// to be, `merged` stays false: the inputs are closed again and what was written is gone, and the
// ordinary sort starts from the beginning.
SortStatus SortMergeRun::mergeSortedInputs(bool& merged) {
  merged = false;
  // The blocks of the inputs and the output, taken from the load, or from the merge arena of a
  // load too small: four records an input at least.
  const size_t inputs = inputs_.size();
  if (inputs > static_cast<size_t>(std::min(InputMerge::kMaxInputs, kMaxRuns / 4))) {
    return SortStatus::Ok;
  }
  std::span<std::byte> arena = mergeArena(4 * inputs);
  if (arena.empty()) {
    return SortStatus::NoMemory;
  }
  InputMerge merge(files_, layout_, inputOpenMode_, workers_.threads() > 1 ? &workers_ : nullptr);
  SortStatus status = merge.open(inputs_, arena);
  // An output's name that cannot be replaced is left to the ordinary sort, which refuses it after
  // reading all input and before writing anything.
  if (status != SortStatus::Ok || !merge.inOrder() || !own_.outputNameReplaceable()) {
    return status != SortStatus::Ok ? status : merge.closeAll();
  }
  platform::FileHandle handle = platform::kNoFile;
  status = own_.createOutput(handle);
  if (status != SortStatus::Ok) {
    return status;
  }
  preallocate(handle, merge.recordsHeld());
  progress_.show(kPhaseReading, 0);
  RecordWriter writer(files_, handle, std::span<std::byte>(writeBlock_.get(), blockBytes_),
                      layout_.recordLength, &count_, cancel_);
  status = merge.mergeInto(writer, progress_);
  if (status == SortStatus::Ok && !merge.inOrder()) {
    // Given up: the output so far is not the sort of the inputs.
    (void)files_.close(handle);
    count_ = 0;
    if (!own_.removeOutput()) {
      return SortStatus::CannotDeleteWorkFile;
    }
    return merge.closeAll();
  }
  recordsRead_ = merge.recordsRead();
  if (status == SortStatus::Ok) {
    // What the ordinary sort would have shown of a load holding all the records.
    progress_.show(kPhaseSorting, recordsRead_);
    progress_.show(kPhaseSortingMore, recordsRead_);
    progress_.show(kPhaseWriting, recordsRead_);
    status = writer.flush();
  }
  if (status != SortStatus::Ok) {
    (void)files_.close(handle);  // the failure is what is reported
    return status;
  }
  // A close that fails gets the code the ordinary sort gives: after a single load when one would
  // have held all the records, else after the final merge.
  const SortStatus closeFailure = static_cast<uint64_t>(recordsRead_) <= capacity_
                                      ? SortStatus::CannotCloseSortedLoad
                                      : SortStatus::CannotCloseOutput;
  merged = true;
  return own_.finish(Target{Target::Kind::Output, -1, closeFailure}, handle);
}

SortStatus SortMergeRun::openNextInput() {
  input_ = files_.open(inputs_[nextInput_++], inputOpenMode_);
  if (input_ == platform::kNoFile) {
    return fileFailure(files_, platform::kNoFile, SortStatus::CannotOpenInput);
  }
  inputOffset_ = 0;
  partial_ = 0;
  // What the input holds is fixed here: its whole records as it is opened, no more (bytes another
  // program appends are not read), and no fewer (a read that ends before is a failed read).
  const int64_t length = files_.length(input_);
  if (length < 0) {
    return fileFailure(files_, input_, SortStatus::CannotReadInput);
  }
  inputLength_ = static_cast<uint64_t>(length) / layout_.recordLength * layout_.recordLength;
  return SortStatus::Ok;
}

void SortMergeRun::touchAhead(size_t end) {
  if (end <= touched_ || workers_.threads() == 1) {
    return;
  }
  // No further than the load and this input reach: pages the load never fills stay untouched.
  const size_t loadBytes = size_t{capacity_} * layout_.recordLength;
  const uint64_t inputLeft = inputLength_ > inputOffset_ ? inputLength_ - inputOffset_ : 0;
  const size_t limit = static_cast<size_t>(std::min<uint64_t>(loadBytes, readBytes_ + inputLeft));
  // Never the bytes of an incomplete record already read.
  const size_t from = std::max(touched_, readBytes_ + partial_);
  const size_t to = std::min(limit, std::max(end, from + kTouchAhead));
  if (to <= from) {
    return;
  }
  const uint32_t pieces = static_cast<uint32_t>((to - from + kTouchPiece - 1) / kTouchPiece);
  std::byte* const records = records_.get();
  workers_.run(pieces, [&](uint32_t piece, int) noexcept {
    const size_t first = from + size_t{piece} * kTouchPiece;
    touchPages(records + first, std::min(kTouchPiece, to - first));
  });
  touched_ = to;
}

SortStatus SortMergeRun::closeInput() {
  bool closed = files_.close(input_);
  input_ = platform::kNoFile;
  partial_ = 0;  // reads end at the last whole record: none is left in pieces
  return closed ? SortStatus::Ok : SortStatus::CannotCloseInput;
}

// Fills the load from the inputs until it is full or the inputs are used up.
SortStatus SortMergeRun::fillLoad() {
  loaded_ = 0;
  readBytes_ = 0;
  readingSegment_ = false;
  sorter_.beginLoad();
  progress_.show(kPhaseReading, recordsRead_);
  const size_t length = layout_.recordLength;
  while (loaded_ < capacity_) {
    if (input_ == platform::kNoFile) {
      if (nextInput_ == inputs_.size()) {
        inputDone_ = true;
        break;
      }
      SortStatus status = openNextInput();
      if (status != SortStatus::Ok) {
        return status;
      }
    }
    if (!readingSegment_) {
      if (!sorter_.startSegment(records_.get() + readBytes_)) {
        return SortStatus::NoMemory;
      }
      readingSegment_ = true;
    }
    if (cancelled()) {
      return SortStatus::Cancelled;
    }
    const uint64_t inputLeft = inputLength_ - inputOffset_ - partial_;
    if (inputLeft == 0) {
      SortStatus status = closeInput();
      if (status != SortStatus::Ok) {
        return status;
      }
      continue;
    }
    // The bytes are copied into the load: a record is what the file held when it was read,
    // whatever another program does to the file afterwards.
    size_t request = static_cast<size_t>(std::min<uint64_t>(
        std::min(blockBytes_, size_t{capacity_ - loaded_} * length - partial_), inputLeft));
    touchAhead(readBytes_ + partial_ + request);
    // The load's records lie back to back from the start of records_: the sort space of the
    // records touched so far follows them.
    sorter_.touchKeySpace(static_cast<uint32_t>(touched_ / length));
    int32_t got = files_.read(input_, std::span<std::byte>(records_.get() + readBytes_ + partial_, request));
    if (got < 0) {
      return fileFailure(files_, input_, SortStatus::CannotReadInput);
    }
    if (got == 0) {
      files_.noteFailure(input_, platform::kShorterThanOpened);
      return SortStatus::CannotReadInput;
    }
    size_t bytes = partial_ + static_cast<size_t>(got);
    uint32_t whole = static_cast<uint32_t>(bytes / length);
    partial_ = bytes % length;
    // The keys are taken now, while the block is still in the cache.
    sorter_.addKeys(whole);
    loaded_ += whole;
    readBytes_ += size_t{whole} * length;
    recordsRead_ += whole;
    inputOffset_ += uint64_t{whole} * length;
    progress_.show(kPhaseReading, recordsRead_);
  }
  return SortStatus::Ok;
}

// After a full load: is there another whole record in this input or a later one? Inputs found to
// hold no further record are closed on the way, and the next one opened, as their turn has come.
SortStatus SortMergeRun::moreInput(bool& more) {
  more = false;
  for (;;) {
    if (input_ == platform::kNoFile) {
      if (nextInput_ == inputs_.size()) {
        inputDone_ = true;
        return SortStatus::Ok;
      }
      SortStatus status = openNextInput();
      if (status != SortStatus::Ok) {
        return status;
      }
    }
    if (inputOffset_ < inputLength_) {
      more = true;
      return SortStatus::Ok;
    }
    SortStatus status = closeInput();
    if (status != SortStatus::Ok) {
      return status;
    }
  }
}

// Sorts the load and writes it to the target, created here.
SortStatus SortMergeRun::sortAndWrite(const Target& target) {
  // The keys were taken while reading; what is left of the sort is ordering them.
  progress_.show(kPhaseSorting, recordsRead_);
  progress_.show(kPhaseSortingMore, recordsRead_);
  sorter_.sort();
  if (cancelled()) {
    return SortStatus::Cancelled;  // the order may be unsettled: nothing is created
  }

  platform::FileHandle handle = platform::kNoFile;
  SortStatus status = own_.create(target, handle);
  if (status != SortStatus::Ok) {
    return status;
  }
  progress_.show(kPhaseWriting, recordsRead_);
  preallocate(handle, loaded_);
  RecordWriter writer(files_, handle, std::span<std::byte>(writeBlock_.get(), blockBytes_),
                      layout_.recordLength, &count_, cancel_);
  status = sorter_.writeInOrder(writer);
  if (status == SortStatus::Ok) {
    status = writer.flush();
  }
  if (status != SortStatus::Ok) {
    (void)files_.close(handle);  // the write failure is what is reported
    return status;
  }
  return own_.finish(target, handle);
}

// Tells the file system how long a file just created will grow: a hint, so its answer is not
// needed (the writes report a full disk where there is one).
void SortMergeRun::preallocate(platform::FileHandle handle, uint64_t records) {
  uint64_t bytes = records * layout_.recordLength;
  if (bytes > 0 && bytes <= UINT32_MAX) {
    (void)files_.preallocate(handle, static_cast<uint32_t>(bytes));
  }
}

SortStatus SortMergeRun::writeRun() {
  SortStatus status = own_.chooseWorkFiles();
  if (status != SortStatus::Ok) {
    return status;
  }
  Target target{Target::Kind::WorkFile, static_cast<int>(runs_.size()), SortStatus::CannotCloseSortedLoad};
  status = sortAndWrite(target);
  RunFile run{{}, loaded_};
  if (status == SortStatus::Ok) {
    status = own_.workFileName(target, run.name);
  }
  if (status == SortStatus::Ok && !grown([&] { runs_.push_back(std::move(run)); })) {
    status = SortStatus::NoMemory;
  }
  return status;
}

// The read buffers of a merge of `runs` runs: the load's record space, which holds nothing while a
// merge runs, unless it is too small for one record per run.
std::span<std::byte> SortMergeRun::mergeArena(size_t runs) {
  size_t loadBytes = size_t{capacity_} * layout_.recordLength;
  size_t needed = runs * layout_.recordLength;
  if (loadBytes >= needed) {
    return {records_.get(), loadBytes};
  }
  if (!smallArena_) {
    smallArena_ = allocateBytes(kMaxRuns * size_t{layout_.recordLength});
  }
  if (!smallArena_) {
    return {};
  }
  return {smallArena_.get(), kMaxRuns * size_t{layout_.recordLength}};
}

SortStatus SortMergeRun::deleteRuns(size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!own_.remove(runs_[i].name)) {
      return SortStatus::CannotDeleteWorkFile;
    }
  }
  return SortStatus::Ok;
}

// All runs (kMaxRuns of them) into the "X" file, which then takes the name of the first run.
SortStatus SortMergeRun::intermediateMerge() {
  ++intermediatePasses_;
  progress_.showIntermediateMerge(intermediatePasses_, recordsRead_);
  count_ = 0;
  Target target{Target::Kind::WorkFile, -1, SortStatus::CannotCloseWorkFile};
  MergeProgress progress{&progress_, intermediatePasses_, recordsRead_, &count_};
  SortStatus status = mergeRunsInto(target, progress);
  if (status != SortStatus::Ok) {
    return status;
  }
  progress_.showIntermediateMerge(intermediatePasses_, recordsRead_);
  // The names are made before the runs go, so that nothing is left to allocate once they have.
  std::string mergedName;
  std::string firstName;
  status = own_.workFileName(target, mergedName);
  if (status == SortStatus::Ok && !grown([&] { firstName = runs_.front().name; })) {
    status = SortStatus::NoMemory;
  }
  if (status == SortStatus::Ok) {
    status = deleteRuns(runs_.size());
  }
  if (status != SortStatus::Ok) {
    return status;
  }
  uint64_t merged = 0;
  for (const RunFile& run : runs_) {
    merged += run.records;
  }
  // The first run keeps its name (and its string) with all the records.
  if (!own_.renameOver(mergedName, firstName)) {
    return SortStatus::CannotRenameMergedRun;
  }
  runs_.erase(runs_.begin() + 1, runs_.end());
  runs_.front().records = merged;
  return SortStatus::Ok;
}

SortStatus SortMergeRun::finalMerge() {
  progress_.show(kPhaseMerging, count_);
  count_ = 0;
  MergeProgress progress{&progress_, 0, recordsRead_, &count_};
  SortStatus status =
      mergeRunsInto(Target{Target::Kind::Output, -1, SortStatus::CannotCloseOutput}, progress);
  if (status != SortStatus::Ok) {
    return status;
  }
  progress_.show(kPhaseMerging, count_);
  return deleteRuns(runs_.size());
}

// Merges every run into the target, created once the runs are open.
SortStatus SortMergeRun::mergeRunsInto(const Target& target, const MergeProgress& progress) {
  std::span<std::byte> arena = mergeArena(runs_.size());
  if (arena.empty()) {
    return SortStatus::NoMemory;
  }
  RunMerge merge(files_, layout_);
  SortStatus status = merge.open(runs_, arena);
  if (status != SortStatus::Ok) {
    return status;
  }
  platform::FileHandle handle = platform::kNoFile;
  status = own_.create(target, handle);
  if (status != SortStatus::Ok) {
    return status;
  }
  uint64_t records = 0;
  for (const RunFile& run : runs_) {
    records += run.records;
  }
  preallocate(handle, records);
  RecordWriter writer(files_, handle, std::span<std::byte>(writeBlock_.get(), blockBytes_),
                      layout_.recordLength, &count_, cancel_);
  status = merge.mergeInto(writer, progress);
  if (status != SortStatus::Ok) {
    (void)files_.close(handle);  // the merge failure is what is reported
    return status;
  }
  return own_.finish(target, handle);
}

SortStatus SortMergeRun::run() {
  // The engine's own allocations are statuses. A file call by name may still throw bad_alloc for
  // the names it resolves or the list it returns, always before it changes anything, so this is
  // the same shortage: every handle still open is closed by its owner on the way out (input_
  // here), and every file this call made is on own_.
  SortStatus status = SortStatus::NoMemory;
  if (!grown([&] { status = runSteps(); })) {
    status = SortStatus::NoMemory;
  }
  if (status != SortStatus::Ok) {
    // Before the cleaning up, whose calls may fail too. Without memory for it, no file is named.
    (void)grown([&] { failure_ = own_.failureToReport(status); });
  }
  if (input_ != platform::kNoFile) {
    (void)files_.close(input_);  // only after a failure; it is reported
  }
  if (status != SortStatus::Ok) {
    own_.removeAll();
  }
  return status;
}

SortStatus SortMergeRun::runSteps() {
  SortStatus status = cancelled() ? SortStatus::Cancelled : allocate();
  bool merged = false;
  if (status == SortStatus::Ok) {
    status = mergeSortedInputs(merged);
  }
  if (status == SortStatus::Ok && merged) {
    status = own_.place();
  }
  while (status == SortStatus::Ok && !merged) {
    status = fillLoad();
    if (status != SortStatus::Ok) {
      break;
    }
    if (!inputDone_) {
      bool more = false;
      status = moreInput(more);
      if (status != SortStatus::Ok) {
        break;
      }
      if (more) {
        status = writeRun();
        if (status != SortStatus::Ok) {
          break;
        }
        // The next load starts at the input's next whole record, wherever writing left things.
        if (inputOffset_ > UINT32_MAX || !files_.seek(input_, static_cast<uint32_t>(inputOffset_))) {
          status = SortStatus::CannotRepositionInput;
          break;
        }
        if (runs_.size() == static_cast<size_t>(kMaxRuns)) {
          status = intermediateMerge();
        }
        continue;
      }
    }
    // All input has been read: only now may the output be created.
    if (runs_.empty()) {
      status = sortAndWrite(Target{Target::Kind::Output, -1, SortStatus::CannotCloseSortedLoad});
    } else {
      if (loaded_ > 0) {
        status = writeRun();
      }
      if (status == SortStatus::Ok) {
        status = finalMerge();
      }
    }
    // Complete (on stable storage unless the caller places it) and with no work file left: now it
    // may take the output's name.
    if (status == SortStatus::Ok) {
      status = own_.place();
    }
    break;
  }
  return status;
}

}  // namespace

SortResult sortMerge(std::string_view inputList, std::string_view outputName, std::string_view control,
                     platform::FileSystem& files, ProgressConsole& console, const SortOptions& options) {
  CursorKeeper cursor(console);
  SortResult result;
  ControlParse parsed = parseSortControl(control);
  if (parsed.status != SortStatus::Ok) {
    result.status = parsed.status;
    return result;
  }
  std::vector<std::string_view> inputs;
  if (!splitInputList(inputList, inputs)) {
    result.status = SortStatus::NoMemory;
    return result;
  }
  if (inputs.empty()) {
    result.status = SortStatus::NoInputNamed;
    return result;
  }
  auto engine = std::unique_ptr<SortMergeRun>(new (std::nothrow) SortMergeRun(
      std::move(inputs), outputName, parsed.control, files, console, options));
  if (!engine) {
    result.status = SortStatus::NoMemory;
    return result;
  }
  result.status = engine->run();
  if (result.status != SortStatus::Ok) {
    result.error = engine->failure().error;
    (void)grown([&] { result.failedFile = engine->failure().name; });  // for a message only
  } else {
    result.output = engine->output();
    // Without the memory for its name the caller could not place the file: it goes, as after any
    // failure.
    if (!grown([&] { result.unnamedOutput = engine->unnamedOutput(); })) {
      (void)files.remove(engine->unnamedOutput());
      result.status = SortStatus::NoMemory;
    }
  }
  int64_t count = engine->count();
  // Without the 32-bit count only the low 16 bits are delivered, as a 16-bit count would be.
  result.count =
      parsed.control.fullCount ? static_cast<int32_t>(count) : static_cast<int32_t>(count & 0xFFFF);
  return result;
}

}  // namespace rozudida::sortmerge
