#include "driver/sort_step.h"

#include <initializer_list>
#include <string>
#include <vector>

#include "dbfiles/data_record.h"
#include "driver/end_diagnostic.h"
#include "driver/number_text.h"
#include "driver/quit_run.h"
#include "driver/screen_console.h"
#include "platform/memory_shortage.h"
#include "sortmerge/sort_merge.h"

namespace rozudida::driver {
namespace {

static_assert(sortmerge::kDataRecordLength == dbfiles::kDataRecordSize,
              "the sort's smallest memory-load holds one data record");

constexpr std::string_view kSortControl = "S(5,8,C,A) F(FIX,38) OP(64) 4B VER(21,28)";
constexpr std::string_view kSortControlNoEms = "S(5,8,C,A) F(FIX,38) OP(64) 4B VER(21,28) NOEMS";

// Erases the progress line: 75 blanks from row 22, column 1.
constexpr int kProgressRow = 22;
constexpr std::string_view kProgressBlanks =
    "                                                                           ";
static_assert(kProgressBlanks.size() == 75);

// The bytes the inputs hold now, for the size of the memory-load; one not found counts nothing
// (the sort then reports it).
uint64_t inputBytes(platform::FileSystem& files, std::initializer_list<std::string_view> names) {
  uint64_t bytes = 0;
  for (const std::string_view name : names) {
    const std::vector<platform::DirEntry> found = files.find(name, platform::attribute::kNormal);
    bytes += found.empty() ? 0 : found.front().size;
  }
  return bytes;
}

void printSortFailure(platform::Screen& screen, const DriverState& s) {
  screen.printLine("Critical Error in Sort Routine!!!");
  screen.printLine(std::string("Code: ").append(numberText(static_cast<int16_t>(s.sortStatus))));
  screen.printLine("");
  screen.printLine("Please contact VORK Support");
  screen.printLine(std::string("NumRecs returns: ").append(numberText(s.panel.numRecs)).append(" "));
  screen.printLine("");
}

}  // namespace

std::string_view sortControlFor(std::string_view optionWord) {
  return optionWord == "D" ? kSortControlNoEms : kSortControl;
}

uint64_t sortMemoryLoad(const RunOptions& options, uint64_t inputBytes) {
  return options.sortMemoryLoad != 0
             ? options.sortMemoryLoad
             : sortmerge::sizedMemoryLoad(inputBytes, sortmerge::kDataRecordLength, options.memoryAvailable);
}

std::string inputListFor(std::string_view sourceName) {
  return std::string(kCurrentDataFile).append("+").append(sourceName);
}

namespace {

// The step itself; sortStep() catches a shortage of memory met in the step's own texts.
std::optional<RunEnd> sortPass(RunContext& run) {
  platform::Platform& p = run.platform;
  DriverState& s = run.state;
  const std::string inputList = inputListFor(s.sourceName);
  const std::string_view control = sortControlFor(s.optionWord);

  sortmerge::SortOptions options;
  options.memoryLoad = sortMemoryLoad(run.options, inputBytes(p.files, {kCurrentDataFile, s.sourceName}));
  options.threads = run.options.sortThreads;
  // The merge takes the name N-VORK.DAT only once the earlier N-VORK.NDX is gone: the index step
  // names it, flushed, its flush running behind the index pass meanwhile.
  options.callerPlacesOutput = true;
  options.cancel = run.options.cancelSort;
  options.outputRights = run.outputRights;
  ScreenConsole console(p.screen, p.display);
  const sortmerge::SortResult result =
      sortmerge::sortMerge(inputList, kMergedDataFile, control, p.files, console, options);
  s.panel.numRecs = result.count;
  s.sortStatus = result.status;
  run.mergedFile = result.output;
  run.mergeTemp = result.unnamedOutput;
  if (!run.mergeTemp.empty()) {
    prepareSignalEnd(FilesAtSignal::MergeUnnamed, run.note);
  }

  if (s.sortStatus != sortmerge::SortStatus::Ok && s.sortStatus != sortmerge::SortStatus::Cancelled) {
    run.note.code = static_cast<int16_t>(s.sortStatus);
    run.note.file = nameAsTyped(s, result.failedFile);
    run.note.error = result.error;
    printSortFailure(p.screen, s);
    return quitRun(run, RunEnd::SortFailed);
  }
  p.screen.setCursor(kProgressRow, 1);
  p.screen.printLine(kProgressBlanks);
  if (s.sortStatus == sortmerge::SortStatus::Cancelled) {
    // A request to end stopped the sort, which has removed its files: N-VORK.DAT and the earlier
    // N-VORK.NDX are as they were (an Escape, read only after the sort, deletes that index and
    // names the merge). The run ends as a stop all the same.
    return quitRun(run, RunEnd::Aborted);
  }
  return std::nullopt;
}

}  // namespace

std::optional<RunEnd> sortStep(RunContext& run) {
  // The engine reports a shortage as its status 203 and removes what it made; one met in the
  // step's own texts (the input list) is the same failure, reported the same way.
  std::optional<RunEnd> end;
  if (!platform::ranWithoutShortage([&] { end = sortPass(run); })) {
    run.state.sortStatus = sortmerge::SortStatus::NoMemory;
    printSortFailure(run.platform.screen, run.state);
    return quitRun(run, RunEnd::SortFailed);
  }
  return end;
}

}  // namespace rozudida::driver
