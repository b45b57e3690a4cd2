#include "sortmerge/sort_merge.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "sortmerge/failure_watch.h"
#include "sortmerge/input_merge.h"
#include "sortmerge/large_array.h"
#include "sortmerge/load_filler.h"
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

std::unique_ptr<std::byte[]> allocateBytes(size_t size) {
  // Default-initialised: untouched pages of a large load never become resident.
  return std::unique_ptr<std::byte[]>(new (std::nothrow) std::byte[std::max<size_t>(size, 1)]);
}

// The names of `inputList`, split at "+" and used as written; false when memory ran out.
bool splitInputList(std::string_view inputList, std::vector<std::string_view>& names) {
  for (;;) {
    size_t plus = inputList.find('+');
    if (!ranWithoutShortage([&] { names.push_back(inputList.substr(0, plus)); })) {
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
        load_(inputs_, layout_, inputOpenMode_, files_, progress_, workers_, sorter_, blockBytes_, cancel_),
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
  LoadFiller load_;  // after all it is handed; the memory-load and the input read into it
  std::unique_ptr<std::byte[]> writeBlock_;  // blockBytes_ of them
  std::unique_ptr<std::byte[]> smallArena_;  // merge buffers when the load is too small to lend them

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
  const bool records = load_.allocate(static_cast<uint32_t>(capacity));
  writeBlock_ = allocateBytes(blockBytes_);
  // The list never holds more than this.
  const bool lists = ranWithoutShortage([this] { runs_.reserve(kMaxRuns); }) && own_.reserve();
  if (!records || !writeBlock_ || !lists || !sorter_.allocate(load_.capacity())) {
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
  InputMerge merge(files_, layout_, inputOpenMode_);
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
    // Given up: the output so far is not the sort of the inputs. Emptied, it waits for the
    // ordinary sort's output (a block of one record, of a load that small, shows no order: the
    // merge is tried and given up at the second).
    count_ = 0;
    if (!own_.setOutputAside(handle)) {
      (void)files_.close(handle);
      if (!own_.removeOutput()) {
        return SortStatus::CannotDeleteWorkFile;
      }
    }
    return merge.closeAll();
  }
  const int64_t recordsRead = merge.recordsRead();
  if (status == SortStatus::Ok) {
    // What the ordinary sort would have shown of a load holding all the records.
    progress_.show(kPhaseSorting, recordsRead);
    progress_.show(kPhaseSortingMore, recordsRead);
    progress_.show(kPhaseWriting, recordsRead);
    status = writer.flush();
  }
  if (status != SortStatus::Ok) {
    (void)files_.close(handle);  // the failure is what is reported
    return status;
  }
  // A close that fails gets the code the ordinary sort gives: after a single load when one would
  // have held all the records, else after the final merge.
  const SortStatus closeFailure = static_cast<uint64_t>(recordsRead) <= load_.capacity()
                                      ? SortStatus::CannotCloseSortedLoad
                                      : SortStatus::CannotCloseOutput;
  merged = true;
  return own_.finish(Target{Target::Kind::Output, -1, closeFailure}, handle);
}

// Sorts the load and writes it to the target, created here.
SortStatus SortMergeRun::sortAndWrite(const Target& target) {
  // The keys were taken while reading; what is left of the sort is ordering them.
  progress_.show(kPhaseSorting, load_.recordsRead());
  progress_.show(kPhaseSortingMore, load_.recordsRead());
  sorter_.sort();
  if (cancelled()) {
    return SortStatus::Cancelled;  // the order may be unsettled: nothing is created
  }

  platform::FileHandle handle = platform::kNoFile;
  SortStatus status = own_.create(target, handle);
  if (status != SortStatus::Ok) {
    return status;
  }
  progress_.show(kPhaseWriting, load_.recordsRead());
  preallocate(handle, load_.loaded());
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
  RunFile run{{}, load_.loaded()};
  if (status == SortStatus::Ok) {
    status = own_.workFileName(target, run.name);
  }
  if (status == SortStatus::Ok && !ranWithoutShortage([&] { runs_.push_back(std::move(run)); })) {
    status = SortStatus::NoMemory;
  }
  return status;
}

// The read buffers of a merge of `runs` runs: the load's record space, which holds nothing while a
// merge runs, unless it is too small for one record per run.
std::span<std::byte> SortMergeRun::mergeArena(size_t runs) {
  const std::span<std::byte> space = load_.space();
  if (space.size() >= runs * layout_.recordLength) {
    return space;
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
  progress_.showIntermediateMerge(intermediatePasses_, load_.recordsRead());
  count_ = 0;
  Target target{Target::Kind::WorkFile, -1, SortStatus::CannotCloseWorkFile};
  MergeProgress progress{&progress_, intermediatePasses_, load_.recordsRead(), &count_};
  SortStatus status = mergeRunsInto(target, progress);
  if (status != SortStatus::Ok) {
    return status;
  }
  progress_.showIntermediateMerge(intermediatePasses_, load_.recordsRead());
  // The names are made before the runs go, so that nothing is left to allocate once they have.
  std::string mergedName;
  std::string firstName;
  status = own_.workFileName(target, mergedName);
  if (status == SortStatus::Ok && !ranWithoutShortage([&] { firstName = runs_.front().name; })) {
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
  MergeProgress progress{&progress_, 0, load_.recordsRead(), &count_};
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
  // the same shortage: every handle still open is closed by its owner on the way out (the
  // input being read, here), and every file this call made is on own_.
  SortStatus status = SortStatus::NoMemory;
  if (!ranWithoutShortage([&] { status = runSteps(); })) {
    status = SortStatus::NoMemory;
  }
  if (status != SortStatus::Ok) {
    // Before the cleaning up, whose calls may fail too. Without memory for it, no file is named.
    (void)ranWithoutShortage([&] { failure_ = own_.failureToReport(status); });
  }
  load_.closeAfterFailure();  // only a failure leaves an input open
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
    status = load_.fill();
    if (status != SortStatus::Ok) {
      break;
    }
    if (!load_.inputDone()) {
      bool more = false;
      status = load_.moreInput(more);
      if (status != SortStatus::Ok) {
        break;
      }
      if (more) {
        status = writeRun();
        if (status != SortStatus::Ok) {
          break;
        }
        status = load_.reposition();
        if (status != SortStatus::Ok) {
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
      if (load_.loaded() > 0) {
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
    (void)ranWithoutShortage([&] { result.failedFile = engine->failure().name; });  // for a message only
  } else {
    result.output = engine->output();
    // Without the memory for its name the caller could not place the file: it goes, as after any
    // failure.
    if (!ranWithoutShortage([&] { result.unnamedOutput = engine->unnamedOutput(); })) {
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
