#include "driver/start_up.h"

#include <optional>
#include <string>

#include "dbfiles/data_record.h"
#include "dbfiles/swap_record.h"
#include "driver/command_words.h"
#include "driver/pre_checks.h"
#include "driver/quit_run.h"
#include "driver/sort_step.h"
#include "driver/status_panel.h"

namespace rozudida::driver {
namespace {

constexpr std::string_view kEarlierVersionMarker = "VORK.PTH";
// The old platform's end-of-file mark, which some old files still end in.
constexpr std::byte kCtrlZ{0x1A};
constexpr std::string_view kDataExtension = ".DAT";

// The prompt's lines start at column 8 and are 63 characters each, blank-padded.
constexpr int kPromptColumn = 8;
constexpr std::array<std::string_view, 4> kPromptLines = {
    " The VORK Duplicate Report/Purge Utility REQUIRES FCBS=32,32   ",
    " Have you remembered to put this line in your CONFIG.SYS file? ",
    " If this line is NOT in your CONFIG.SYS file when you run      ",
    " ZOVEVI your VORK database will be damaged if you continue.    ",
};
static_assert(kPromptLines[0].size() == 63 && kPromptLines[1].size() == 63 && kPromptLines[2].size() == 63 &&
              kPromptLines[3].size() == 63);
// On the frame's bottom edge (row 15).
constexpr std::string_view kContinueQuestion = " Continue (Y/N) ";

void printLines(platform::Screen& screen, std::span<const std::string_view> lines) {
  for (const std::string_view line : lines) {
    screen.printLine(line);
  }
}

void putText(RunContext& run, int row, int column, uint8_t attribute, std::string_view text) {
  run.params.top = row;
  run.params.left = column;
  run.params.textAttr = attribute;
  run.screenTools.printAt(text, run.params);
}

// Steps 1 and 2: the toolkit, the start time, the cleared screen, the frame and the banner.
void drawFrameAndBanner(RunContext& run) {
  DriverState& s = run.state;
  run.screenTools.screenInit(run.params);
  s.panel.startTime = run.platform.clock.timeOfDay();
  s.panel.finishTime.clear();
  run.platform.screen.clear();

  s.panel.panelAttr = toolkit::colorAttribute(14, 1);
  s.panel.alertAttr = toolkit::colorAttribute(4, 15);
  toolkit::ScreenParams& params = run.params;
  params.top = 2;
  params.left = 2;
  params.bottom = 15;
  params.right = 75;
  params.frameStyle = toolkit::kFrameDouble;
  params.frameAttr = s.panel.panelAttr;
  params.textAttr = s.panel.panelAttr;
  params.shadow = 0;
  run.screenTools.drawBox(params);
  putText(run, 4, 14, s.panel.panelAttr, "VORK (Quorvane) Version 2.0");
  putText(run, 7, 23, s.panel.panelAttr, "Press  <ESC>  to abort processing");
}

// Whether the platform enforces sharing: a second exclusive open of the same file is refused only
// where it does. The answer is shown on the panel and chooses how N-VORK.DAT is opened later.
bool shareTest(RunContext& run) {
  const platform::FileHandle first = run.fileTools.openFile(toolkit::kOpenReadDenyAll, run.state.sourceName);
  const platform::FileHandle second = run.fileTools.openFile(toolkit::kOpenReadDenyAll, run.state.sourceName);
  // A result of -1 is closed too; that close simply fails, and its result tells nothing.
  run.fileTools.closeFile(first);
  run.fileTools.closeFile(second);
  return second == platform::kNoFile;
}

// The operator's confirmation that the old platform's file-control setting is in place, before
// anything is written: true when the answer is Y (given on the command line by --yes). A failed save or
// restore is not reported: the prompt's lines then stay on the screen after the answer.
bool confirmFcbsSetting(RunContext& run) {
  toolkit::ScreenParams& params = run.params;
  params.top = 1;
  params.left = 1;
  params.bottom = 20;
  params.right = 75;
  params.shadow = 0;
  params.saveBuffer = toolkit::kNoSave;
  run.screenTools.saveRegion(params);

  const uint8_t alert = run.state.panel.alertAttr;
  for (size_t i = 0; i < kPromptLines.size(); ++i) {
    putText(run, 10 + static_cast<int>(i), kPromptColumn, alert, kPromptLines[i]);
  }
  putText(run, 15, 30, alert, kContinueQuestion);

  run.platform.display.flush(run.platform.screen);
  // nullopt: no key can ever come (end of a script), which is a refusal.
  const std::optional<platform::Key> key =
      run.options.answerYes ? platform::Key{'Y', 0} : run.platform.keyboard.waitKey();
  const bool confirmed = key.has_value() && !key->isExtended() && (key->code == 'Y' || key->code == 'y');
  if (!confirmed) {
    run.note.moment = key.has_value() ? StopMoment::AtPrompt : StopMoment::NoAnswer;
    run.note.error = key.has_value() ? 0 : run.platform.keyboard.inputError();
    return false;
  }
  params.keepSave = false;
  params.moveOnRestore = false;
  run.screenTools.restoreRegion(params);
  return true;
}

// The system's reason why `name`, which the directory search just made did not find, cannot be
// had: the search's own when a call of it failed (a directory that cannot be read, say, or an
// entry whose status cannot be had), else what
// an open of it says (ENOENT, or EACCES for a directory that cannot be searched). The open never
// waits: a name that is no plain file is refused before anything is opened.
int missingFileError(platform::FileSystem& files, std::string_view name) {
  if (const int searchError = files.lastFindError(); searchError != 0) {
    return searchError;
  }
  const platform::FileHandle probe =
      files.open(name, platform::open_mode::kRead | platform::open_mode::kShareDenyNone);
  if (probe != platform::kNoFile) {
    files.close(probe);  // found by now: the search and the open raced another program
    return 0;
  }
  return files.lastError(platform::kNoFile);
}

// The bytes of data file `name` after its last whole record, which the sort leaves out; nothing
// when it holds whole records only or cannot be opened (the sort then reports that itself).
std::optional<LeftOutBytes> leftOutBytes(platform::FileSystem& files, std::string_view name) {
  const platform::FileHandle file =
      files.open(name, platform::open_mode::kRead | platform::open_mode::kShareDenyNone);
  if (file == platform::kNoFile) {
    return std::nullopt;
  }
  std::optional<LeftOutBytes> left;
  const int64_t length = files.length(file);
  const int64_t bytes = length > 0 ? length % dbfiles::kDataRecordSize : 0;
  if (bytes != 0) {
    std::byte last{};
    const bool ctrlZ = bytes == 1 && files.seek(file, static_cast<uint32_t>(length - 1)) &&
                       files.read(file, std::span<std::byte>(&last, 1)) == 1 && last == kCtrlZ;
    left = LeftOutBytes{std::string(name), length, bytes, ctrlZ};
  }
  files.close(file);  // only read from: its close loses nothing
  return left;
}

}  // namespace

std::string_view nameInPath(std::string_view path) { return path.substr(path.find_last_of("/\\") + 1); }

bool isUsablePath(std::string_view path) {
  // The sort's input list joins names with "+", so a path holding one would name other files
  // than the one checked here. Directories are free to hold full stops ("..", "~/.vork",
  // "vork-2.0"); the name itself is given without its extension, since ".DAT" is added to it.
  return path.find('+') == std::string_view::npos && nameInPath(path).find('.') == std::string_view::npos;
}

const std::array<std::string_view, 9>& syntaxTextLines() {
  static constexpr std::array<std::string_view, 9> kLines = {
      "Syntax:",
      "ROZUDIDA D:\\PATH\\FILESPEC",
      "",
      "Where:",
      "D:\\PATH\\FILESPEC is the full drive, path, and filename of the",
      "VORK 2.0 database that you wish to merge into your Current VORK database",
      "",
      "(Omit the extension of the database to be added - since there are multiple",
      "extensions involved, ROZUDIDA will figure it out.)",
  };
  return kLines;
}

const std::array<std::string_view, 8>& warningTextLines() {
  static constexpr std::array<std::string_view, 8> kLines = {
      "WARNING:  A VORK 1.x VORK.PTH file has been detected!!!",
      "",
      "This may mean that you are using VORK 1.x - this version of the VORK",
      "database merge utility is ONLY for use with VORK 2.x",
      "",
      "To run this version of ROZUDIDA, make ABSOLUTELY CERTAIN that you are",
      "indeed running VORK 2.x.  If you are, you may delete the VORK.PTH file",
      "currently located in your VORK directory - it is not used by VORK 2.x",
  };
  return kLines;
}

namespace {

// The command words, and the path of the data file to add among them; the syntax text when there
// is no usable path.
std::optional<RunEnd> readCommandWords(RunContext& run) {
  DriverState& s = run.state;
  s.commandWords = commandWordsFrom(run.platform.arguments);
  std::string& path = s.commandWords[0];
  s.optionWord = s.commandWords[1];
  if (path.find_first_not_of(' ') == std::string::npos) {
    path.clear();  // blanks only are no path, as they were on the old command tail
  } else if (!isUsablePath(path)) {
    run.note.file = run.platform.arguments.front();
    path.clear();
  }
  if (path.empty()) {
    run.platform.screen.clear();
    printLines(run.platform.screen, syntaxTextLines());
    return RunEnd::Syntax;
  }
  return std::nullopt;
}

// The directory is this run's alone, and no stopped swap is left in it.
std::optional<RunEnd> claimDirectory(RunContext& run) {
  platform::Screen& screen = run.platform.screen;
  // Before any file is looked at: two runs in one directory would write the same output files.
  if (!run.platform.files.lockDirectory()) {
    screen.printLine(kRunInProgressLine);
    return RunEnd::RunInProgress;
  }
  run.unguarded = !run.platform.files.directoryLocked();
  // A stopped swap may have left VORK.DAT the new data without its index, and its record names the
  // files as they were: a merge now would work on a database half in place.
  if (platform::FileIdentity record; run.platform.files.nameIdentity(dbfiles::kSwapRecordName, record) == 0) {
    screen.printLine(kSwapUnfinishedLine);
    run.note.file = dbfiles::kSwapRecordName;
    return RunEnd::SwapUnfinished;
  }
  return std::nullopt;
}

// The data file to add: its names, that it exists and is not VORK.DAT itself; and the bytes of
// both inputs that the merge leaves out.
std::optional<RunEnd> findSource(RunContext& run) {
  DriverState& s = run.state;
  platform::Screen& screen = run.platform.screen;
  s.sourceName = s.commandWords[0] + std::string(kDataExtension);
  s.typedSourceName = run.platform.arguments.front() + std::string(kDataExtension);
  // The name is shown upper-cased as typed; the file layer still finds a lower-case file.
  if (run.fileTools.fileExists(s.sourceName) == 0) {
    screen.printLine(s.sourceName + std::string(kNotFoundText));
    run.note.file = s.typedSourceName;
    run.note.error = missingFileError(run.platform.files, s.sourceName);
    return RunEnd::SourceMissing;
  }
  // Merged into itself, every record would come out twice, and the result would pass for a merge.
  if (run.platform.files.sameFile(s.sourceName, kCurrentDataFile)) {
    screen.printLine(s.sourceName + std::string(kSourceIsCurrentText));
    run.note.file = s.typedSourceName;
    return RunEnd::SourceIsCurrent;
  }
  for (const std::string_view input : {kCurrentDataFile, std::string_view(s.sourceName)}) {
    if (std::optional<LeftOutBytes> left = leftOutBytes(run.platform.files, input)) {
      left->file = nameAsTyped(s, input);
      run.leftOut.push_back(std::move(*left));
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<RunEnd> startUp(RunContext& run) {
  DriverState& s = run.state;
  platform::Screen& screen = run.platform.screen;

  drawFrameAndBanner(run);
  if (std::optional<RunEnd> end = readCommandWords(run)) {
    return end;
  }
  if (std::optional<RunEnd> end = claimDirectory(run)) {
    return end;
  }
  if (std::optional<RunEnd> end = findSource(run)) {
    return end;
  }

  s.panel.shareMode = shareTest(run);

  s.panel.stepTitle = kInitializingTitle;
  if (refreshPanel(run)) {
    return quitRun(run, RunEnd::Aborted);
  }

  if (run.fileTools.fileExists(kEarlierVersionMarker) != 0) {
    screen.clear();
    printLines(screen, warningTextLines());
    return RunEnd::EarlierVersion;
  }
  if (std::optional<RunEnd> end = checkBeforePrompt(run)) {
    return end;
  }

  if (!confirmFcbsSetting(run)) {
    return quitRun(run, RunEnd::PromptRefused);
  }

  s.panel.stepTitle = kSortMergeTitle;
  if (refreshPanel(run)) {
    return quitRun(run, RunEnd::Aborted);
  }
  return std::nullopt;
}

}  // namespace rozudida::driver
