// Merging sorted runs (work files) into one sorted stream of records. Runs are given in input
// order: every record of run i came before every record of run j > i, so among equal keys the
// record of the lower run goes first, which keeps the order of the whole input.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/file_system.h"
#include "sortmerge/progress_line.h"
#include "sortmerge/record_layout.h"
#include "sortmerge/record_writer.h"

namespace rozudida::sortmerge {

struct RunFile {
  std::string name;      // the work file's name
  uint64_t records = 0;  // records written to it; reading back finds exactly these
};

// What the progress line shows while a merge writes.
struct MergeProgress {
  ProgressLine* line = nullptr;  // the progress line
  int pass = 0;                  // 0 for the merge into the output, else the intermediate pass number
  int64_t recordsRead = 0;       // records read from the inputs so far (shown by intermediate passes)
  const int64_t* written = nullptr;  // the engine's count of records written (shown by the final merge)
};

// Merges `runs` (1 to kMaxRuns) into `out`, updating the progress line after every 256 records
// written. `arena` is scratch for the read buffers. Each run is opened for reading (kStatusCannot-
// ReopenWorkFile when refused) and closed as soon as it is used up (kStatusCannotCloseWorkFile);
// a failed read, or a run that does not hold exactly its records, gives kStatusCannotReadWorkFile.
// The runs are not deleted here. On failure every run still open is closed.
int16_t mergeRuns(platform::FileSystem& files, std::span<const RunFile> runs, const RecordLayout& layout,
                  std::span<std::byte> arena, RecordWriter& out, const MergeProgress& progress);

}  // namespace rozudida::sortmerge
