// Merging sorted runs (work files) into one sorted stream of records. Runs are given in input
// order: every record of run i came before every record of run j > i, so among equal keys the
// record of the lower run goes first, which keeps the order of the whole input.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/file_system.h"
#include "sortmerge/failure_watch.h"
#include "sortmerge/progress_line.h"
#include "sortmerge/record_layout.h"
#include "sortmerge/record_writer.h"
#include "sortmerge/work_files.h"

namespace rozudida::sortmerge {

struct RunFile {
  std::string name;      // the work file's name
  uint64_t records = 0;  // records written to it; reading back finds exactly these
};

// What the progress line shows while a merge writes.
struct MergeProgress {
  ProgressLine* line = nullptr;      // the progress line
  int pass = 0;                      // 0 for the merge into the output, else the intermediate pass number
  int64_t recordsRead = 0;           // records read from the inputs so far (shown by intermediate passes)
  const int64_t* written = nullptr;  // the engine's count of records written (shown by the final merge)
};

// One merge of 1 to kMaxRuns runs. The runs are opened first, so that a run that cannot be opened
// again fails the merge before its target is created.
class RunMerge {
 public:
  RunMerge(FailureWatch& files, const RecordLayout& layout) : files_(files), layout_(layout) {}
  // Closes every run still open: only a failed merge leaves any, and its failure is what counts.
  ~RunMerge();
  RunMerge(const RunMerge&) = delete;
  RunMerge& operator=(const RunMerge&) = delete;

  // Opens each run for reading (CannotReopenWorkFile when refused) and fills its buffer, a
  // share of `arena`, which must hold one record per run.
  SortStatus open(std::span<const RunFile> runs, std::span<std::byte> arena);

  // Writes every record of the runs to `out` in order and flushes it, updating the progress line
  // after every 256 records. A run is closed as soon as it is used up (CannotCloseWorkFile);
  // a failed read, or a run that does not hold exactly its records, gives CannotReadWorkFile (the
  // failure watch told which, when no call failed).
  // The runs are not deleted here.
  SortStatus mergeInto(RecordWriter& out, const MergeProgress& progress);

 private:
  // The most leaves of the loser tree: a leaf per run.
  static constexpr int kTreeLeaves = 32;
  static_assert(kTreeLeaves >= kMaxRuns);
  // The prefix of a run with no current record: after every other, so that distinct prefixes
  // settle a match alone.
  static constexpr uint64_t kUsedUp = UINT64_MAX;

  // One run being read: a buffer of whole records refilled from the work file.
  struct RunSource {
    platform::FileHandle handle = platform::kNoFile;
    std::byte* buffer = nullptr;  // start of this run's share of the arena
    size_t capacity = 0;          // whole-record bytes of the buffer
    size_t filled = 0;            // bytes in the buffer
    size_t position = 0;          // offset of the current record in the buffer
    uint64_t remaining = 0;       // records of the run not yet taken into the buffer
    uint64_t prefix = kUsedUp;    // key prefix of the current record; kUsedUp once done
    bool done = true;             // no current record: the run is used up (or never opened)
  };

  // A contender of the loser tree: the current key prefix of a run, and its tag: the run's
  // number, plus kTreeLeaves once the run is used up (its prefix is kUsedUp then), so that
  // (prefix, tag) orders the runs as the merge takes them, used-up ones last.
  struct Entry {
    uint64_t prefix;
    uint64_t tag;
  };

  SortStatus refill(RunSource& source);
  Entry entryOf(int run) const;
  // True when the record of x goes before that of y.
  bool first(const Entry& x, const Entry& y) const;
  // Plays every match; returns the winner.
  Entry build();
  // Plays the matches on the path of `run`, whose current record changed; returns the winner.
  Entry replay(int run);
  const std::byte* current(int index) const { return sources_[index].buffer + sources_[index].position; }

  FailureWatch& files_;
  RecordLayout layout_;
  RunSource sources_[kTreeLeaves];
  int runCount_ = 0;
  int leaves_ = 2;         // leaves of the tree: a leaf per run, two at least
  bool longKeys_ = false;  // keys longer than their prefix
  // loser_[n], n >= 1: the loser of the match at inner node n, with its key prefix, so that a
  // replay reads no run's fields on the way up.
  Entry loser_[kTreeLeaves] = {};
};

}  // namespace rozudida::sortmerge
