#include "driver/end_diagnostic.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "btree/btree.h"
#include "dbfiles/swap_record.h"
#include "driver/index_failures.h"
#include "driver/index_step.h"
#include "driver/sort_step.h"
#include "driver/start_up.h"
#include "platform/dos_names.h"
#include "platform/error_text.h"
#include "platform/program_lines.h"
#include "platform/screen.h"
#include "platform/signal_end_line.h"
#include "sortmerge/sort_merge.h"

namespace rozudida::driver {
namespace {

using btree::BtreeStatus;
using sortmerge::SortStatus;

// The driver's names of the sort's files, in the sort codes' meanings.
constexpr sortmerge::SortFileNames kSortFileNames = {kMergedDataFile, "VORK.DAT or the file to add"};

// What the line on standard error tells the operator to do, after its reason.
enum class Advice : uint8_t {
  RunAgain,
  FreeDiskSpace,
  RaiseFileSizeLimit,
  FreeMemoryForTheSort,
  FreeMemoryForTheIndex,
  RunWhereVorkDatIs,
  NameOneDatabase,
  CheckTheDatabaseToAdd,
  MakeTheDirectoryWritable,
  NothingToDo,
  MoveTheEarlierIndex,
  DeleteTheIndexNames,
};

// The catalogue of advice: each text once, for every line that gives it.
std::string_view adviceText(Advice advice) {
  switch (advice) {
    case Advice::RunAgain: return "run rozudida again";
    case Advice::FreeDiskSpace: return "free space on the disk and run rozudida again";
    case Advice::RaiseFileSizeLimit: return "raise ulimit -f and run rozudida again";
    // Not a figure: the load in use may be small already, and the threads' own needs count too.
    case Advice::FreeMemoryForTheSort:
      return "free memory or raise ulimit -v, or give the sort a smaller ROZUDIDA_SORT_MEMORY or fewer "
             "ROZUDIDA_THREADS";
    case Advice::FreeMemoryForTheIndex: return "free memory or raise ulimit -v and run rozudida again";
    case Advice::RunWhereVorkDatIs: return "run rozudida in the directory that holds VORK.DAT";
    case Advice::NameOneDatabase: return "name one database, without wildcards";
    case Advice::CheckTheDatabaseToAdd: return "check the database to add";
    // The directory, or a read-only file that holds the output's name.
    case Advice::MakeTheDirectoryWritable:
      return "rozudida writes in the current directory: make it and any N-VORK.DAT writable";
    case Advice::NothingToDo: return "the current files are unchanged";
    case Advice::MoveTheEarlierIndex: return "remove or rename it, then run rozudida again";
    // Every name the index may be built under is taken: a later run would find them taken too.
    case Advice::DeleteTheIndexNames:
      return "they are left by killed runs: delete them and run rozudida again";
  }
  return {};
}

// "(advice)", for the end of a line.
std::string inParentheses(Advice advice) {
  std::string text = "(";
  text.append(adviceText(advice)).append(")");
  return text;
}

// What the stop lines say of a run that ended before anything was written, and of the prompt.
constexpr std::string_view kNothingWritten = "nothing was written";
constexpr std::string_view kAtPrompt = " at the FCBS=32,32 prompt";
constexpr std::string_view kNoAnswer = "no answer to the FCBS=32,32 prompt";

// What the files are after an index failure that left the merge and an index that is not usable.
constexpr std::string_view kIndexNotUsable = "N-VORK.DAT is complete, N-VORK.NDX is not usable";

// Text built in a fixed buffer, for the line a signal handler writes: nothing here allocates.
class FixedText {
 public:
  FixedText& operator<<(std::string_view text) {
    const size_t count = std::min(text.size(), sizeof bytes_ - size_);
    std::memcpy(bytes_ + size_, text.data(), count);
    size_ += count;
    return *this;
  }
  // 1234567 -> "1,234,567".
  FixedText& operator<<(int64_t value) {
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    char digits[20];
    size_t count = 0;
    for (uint64_t rest = magnitude; count == 0 || rest != 0; rest /= 10) {
      digits[count++] = static_cast<char>('0' + rest % 10);
    }
    if (value < 0) {
      *this << "-";
    }
    while (count > 0) {
      --count;
      *this << std::string_view(&digits[count], 1);
      if (count > 0 && count % 3 == 0) {
        *this << ",";
      }
    }
    return *this;
  }
  // The advice in parentheses, after a blank.
  FixedText& operator<<(Advice advice) { return *this << " (" << adviceText(advice) << ")"; }
  std::string_view view() const { return {bytes_, size_}; }

 private:
  char bytes_[platform::kMaxSignalEndPart] = {};
  size_t size_ = 0;
};

std::string groupedDigits(int64_t value) { return std::string((FixedText() << value).view()); }

constexpr std::string_view kStoppedBySignal = "stopped by signal ";

// What the files are at `now`, after "stopped by ...": "; N-VORK.DAT is complete, ...".
void appendFilesAt(FixedText& out, FilesAtSignal now, const EndNote& note) {
  switch (now) {
    case FilesAtSignal::NothingWritten: out << "; " << kNothingWritten; return;
    case FilesAtSignal::MergeUnnamed:
      out << "; " << filesLeftText(FilesLeft::Unchanged) << Advice::RunAgain;
      return;
    case FilesAtSignal::IndexDeleting:
      out << "; the merge was not kept: N-VORK.DAT is as it was, the earlier N-VORK.NDX was being deleted"
          << Advice::RunAgain;
      return;
    case FilesAtSignal::MergeNamed:
      out << "; " << filesLeftText(FilesLeft::Merged) << Advice::RunAgain;
      return;
    case FilesAtSignal::IndexPart:
      out << "; N-VORK.DAT is complete, N-VORK.NDX holds the keys of " << int64_t{note.recordsIndexed}
          << " of " << int64_t{note.recordCount} << " records and is not usable" << Advice::RunAgain;
      return;
    case FilesAtSignal::IndexFailed: out << "; " << kIndexNotUsable << Advice::RunAgain; return;
    case FilesAtSignal::Complete: out << " at the end; N-VORK.DAT and N-VORK.NDX are complete"; return;
    case FilesAtSignal::Settled: out << "; " << filesLeftText(note.left) << Advice::RunAgain; return;
  }
}

bool hasWildcards(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }
bool isFullDisk(int error) { return error == ENOSPC || error == EDQUOT; }
bool isRefused(int error) { return error == EACCES || error == EPERM || error == EROFS; }

std::string stoppedBy(int quitSignal) {
  if (quitSignal == 0) {
    return "stopped by the operator";
  }
  return std::string(kStoppedBySignal) + std::to_string(quitSignal) + " (" + strsignal(quitSignal) + ")";
}

// What the files are after a stop at `now`, as the handler's line says it too.
std::string filesAt(FilesAtSignal now, const EndNote& note) {
  FixedText text;
  appendFilesAt(text, now, note);
  return std::string(text.view());
}

std::string stopMessage(const EndNote& note, int quitSignal) {
  const std::string who = stoppedBy(quitSignal);
  switch (note.moment) {
    case StopMoment::NothingWritten: return who + filesAt(FilesAtSignal::NothingWritten, note);
    case StopMoment::AtPrompt:
      return who + std::string(kAtPrompt) + "; " + std::string(kNothingWritten) + " (answer Y to merge)";
    case StopMoment::NoAnswer:
      if (quitSignal != 0) {
        return who + std::string(kAtPrompt) + "; " + std::string(kNothingWritten);
      }
      if (note.error != 0) {
        return fileReason("standard input", note.error, {}) + " (" + std::string(kNoAnswer) + "; " +
               std::string(kNothingWritten) + ")";
      }
      return std::string(kNoAnswer) + " (standard input ended); " + std::string(kNothingWritten) +
             " (answer Y: printf Y | rozudida PATH)";
    case StopMoment::MergedNotIndexed: return who + filesAt(FilesAtSignal::Settled, note);
    case StopMoment::Indexing: return who + filesAt(FilesAtSignal::IndexPart, note);
    case StopMoment::Indexed: return who + filesAt(FilesAtSignal::Complete, note);
  }
  return who;
}

std::string syntaxMessage(const EndNote& note) {
  const std::string tryHelp = platform::tryHelpAdvice(kProgramName);
  if (note.file.empty()) {
    return "no database to add was named (give its path without .DAT; " + tryHelp + ")";
  }
  if (note.file.find('+') != std::string::npos) {
    return note.file + ": a path with \"+\" cannot be merged (rename the file; " + tryHelp + ")";
  }
  // note.file holds a full stop in its name. NAME.DAT, the commonest slip, gets the path to give.
  constexpr std::string_view kExtension = ".DAT";
  const std::string_view name = nameInPath(note.file);
  const std::string_view base =
      name.substr(0, name.size() >= kExtension.size() ? name.size() - kExtension.size() : 0);
  if (!base.empty() && platform::equalsIgnoringCase(name.substr(base.size()), kExtension) &&
      base.find('.') == std::string_view::npos) {
    return "give the name without .DAT: " + note.file.substr(0, note.file.size() - kExtension.size());
  }
  return note.file + ": the name must hold no full stop, directories may (give it without .DAT; " + tryHelp +
         ")";
}

// What to do after a failed sort, from what failed and why.
std::string sortAdvice(const EndNote& note) {
  const auto status = static_cast<SortStatus>(note.code);
  if (note.error == EFBIG) {
    return std::string(adviceText(Advice::RaiseFileSizeLimit));
  }
  if (status == SortStatus::DiskFull || isFullDisk(note.error)) {
    return std::string(adviceText(Advice::FreeDiskSpace));
  }
  if (status == SortStatus::NoMemory) {
    return std::string(adviceText(Advice::FreeMemoryForTheSort));
  }
  if (status == SortStatus::CannotOpenInput) {
    if (note.file == kCurrentDataFile) {
      return std::string(adviceText(Advice::RunWhereVorkDatIs));
    }
    if (hasWildcards(note.file)) {
      return std::string(adviceText(Advice::NameOneDatabase));
    }
    return std::string(adviceText(Advice::CheckTheDatabaseToAdd));
  }
  if (status == SortStatus::CannotCreateFile && note.error == EISDIR) {
    return "remove or rename the directory " + note.file;
  }
  if (status == SortStatus::CannotCreateFile && isRefused(note.error)) {
    return std::string(adviceText(Advice::MakeTheDirectoryWritable));
  }
  return std::string(adviceText(Advice::NothingToDo));
}

std::string sortMessage(const EndNote& note) {
  const std::string code = "sort code " + std::to_string(note.code);
  const std::string meaning = sortmerge::sortCodeMeaning(note.code, kSortFileNames);
  if (note.file.empty()) {
    return code + ": " + meaning + " (" + sortAdvice(note) + ")";
  }
  return fileReason(note.file, note.error, meaning) + " (" + code + "; " + sortAdvice(note) + ")";
}

std::string indexMessage(const EndNote& note) {
  const std::string reason = fileReason(note.file, note.error, failureMeaningOf(note.code));
  // The failure line as the screen shows it: the engine's number alone would read as an exit
  // status.
  const std::string failure = " (index failure \"" + failureLineOf(note.code) + "\"; ";
  if (note.code == kIndexNotDeletedCode) {
    // Still there, or deleted but not on stable storage yet (its directory's flush failed).
    const Advice advice = note.left == FilesLeft::Unchanged ? Advice::MoveTheEarlierIndex : Advice::RunAgain;
    return reason + " (" + std::string(filesLeftText(note.left)) + "; " + std::string(adviceText(advice)) +
           ")";
  }
  if (note.left != FilesLeft::Merged) {
    // Memory ran out before the earlier index was gone: the merge was not kept.
    return reason + failure + std::string(filesLeftText(note.left)) + "; " +
           std::string(adviceText(Advice::RunAgain)) + ")";
  }
  // An index whose close failed, or that could not be put right, has gone.
  const std::string_view indexLeft = note.indexNamed ? kIndexNotUsable : filesLeftText(FilesLeft::Merged);
  if (note.code == kIndexNoMemoryCode) {
    return reason + " (" +
           std::string(note.indexNamed
                           ? "N-VORK.DAT is complete, N-VORK.NDX holds the keys of the records before"
                           : indexLeft) +
           "; " + std::string(adviceText(Advice::FreeMemoryForTheIndex)) + ")";
  }
  const auto status = static_cast<BtreeStatus>(note.code);
  if (status == BtreeStatus::CannotOpenOrCreate && note.error == EEXIST) {
    const std::string names = indexTempName(0) + " to " + indexTempName(kIndexTempNames - 1);
    return names + ": " + std::strerror(EEXIST) + failure + "N-VORK.DAT is complete; " +
           std::string(adviceText(Advice::DeleteTheIndexNames)) + ")";
  }
  if (status == BtreeStatus::CannotOpenOrCreate || status == BtreeStatus::WriteError) {
    // The index is built under a temporary name (note.file) and takes N-VORK.NDX only once closed;
    // the earlier N-VORK.NDX was deleted before, so there is none.
    const std::string_view unknown =
        status == BtreeStatus::WriteError ? "its header cannot be written" : "cannot be created";
    const Advice advice = isFullDisk(note.error) ? Advice::FreeDiskSpace : Advice::RunAgain;
    return fileReason(note.file, note.error, unknown) + failure +
           std::string(filesLeftText(FilesLeft::Merged)) + "; " + std::string(adviceText(advice)) + ")";
  }
  const Advice advice = isFullDisk(note.error) ? Advice::FreeDiskSpace
                        : note.error == EFBIG  ? Advice::RaiseFileSizeLimit
                                               : Advice::RunAgain;
  return reason + failure + std::string(indexLeft) + "; " + std::string(adviceText(advice)) + ")";
}

// The reason an input cannot be read: the file layer refuses a name that is no regular file
// (a FIFO, a device) with EINVAL before it opens anything.
std::string inputReason(const EndNote& note) {
  if (note.error == EINVAL) {
    return note.file + ": " + std::string(platform::kNotRegularFile);
  }
  return fileReason(note.file, note.error, "cannot be opened for reading");
}

// The refusals of the checks before the prompt; nothing was written.
std::string checkMessage(RunEnd end, const EndNote& note) {
  switch (end) {
    case RunEnd::CurrentMissing:
      return fileReason(note.file, note.error, {}) + " " + inParentheses(Advice::RunWhereVorkDatIs);
    case RunEnd::CurrentUnreadable:
      return inputReason(note) + " (VORK.DAT must be the database's data file, readable for this user)";
    case RunEnd::SourceUnreadable:
      if (hasWildcards(note.file)) {
        return inputReason(note) + " " + inParentheses(Advice::NameOneDatabase);
      }
      return inputReason(note) + " (the database to add must be a data file readable for this user)";
    case RunEnd::DirectoryNotWritable:
      return fileReason("this directory", note.error, {}) +
             " (rozudida writes N-VORK.DAT and N-VORK.NDX beside VORK.DAT: make the directory writable "
             "for this user, then run rozudida again)";
    case RunEnd::DiskTooSmall:
      return note.file + ": not enough disk space: the merge writes " + groupedDigits(note.bytesNeeded) +
             (note.throughWorkFiles ? " bytes at once (N-VORK.DAT and the sort's work files), "
                                    : " bytes, ") +
             groupedDigits(note.bytesFree) + " are free (free " +
             groupedDigits(note.bytesNeeded - note.bytesFree) +
             " bytes more on the disk and run rozudida again)";
    default: return {};
  }
}

}  // namespace

void printDiagnostic(std::string_view message) {
  std::string shown;
  // A name may hold control bytes (an escape sequence, a line end): shown as octal escapes, so
  // that the terminal prints them instead of obeying them, and the line stays one line.
  for (const char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
      shown.append(escaped);
    } else {
      shown.push_back(c);
    }
  }
  platform::printErrorLine(kProgramName, shown);
}

std::string fileReason(std::string_view file, int error, std::string_view unknown) {
  std::string text(file);
  return text.append(": ").append(error != 0 ? std::string_view(platform::errorText(error)) : unknown);
}

std::string endDiagnostic(const RunResult& result, int quitSignal) {
  const EndNote& note = result.note;
  switch (result.end) {
    case RunEnd::Finished: return {};
    case RunEnd::Syntax: return syntaxMessage(note);
    case RunEnd::SourceIsCurrent:
      return note.file +
             ": the same file as VORK.DAT (a database cannot be merged into itself; name "
             "another one)";
    case RunEnd::RunInProgress: return std::string(dbfiles::kRunInProgressMessage);
    case RunEnd::SwapUnfinished:
      return note.file +
             ": a swap of this database is unfinished (run vorkswap to finish the interrupted swap)";
    case RunEnd::SourceMissing:
      if (note.error == 0) {  // it opens: the search failed (no memory, say) or raced a rename
        return note.file + ": the directory search did not find it, yet it opens " +
               inParentheses(Advice::RunAgain);
      }
      if (note.error == EINVAL) {  // the file layer's answer for a name that is no regular file
        return note.file + ": " + std::string(platform::kNotRegularFile) +
               " (give the path of a data file, without .DAT)";
      }
      return fileReason(note.file, note.error, {}) + " (give the path of the database to add, without .DAT)";
    case RunEnd::CurrentMissing:
    case RunEnd::CurrentUnreadable:
    case RunEnd::SourceUnreadable:
    case RunEnd::DirectoryNotWritable:
    case RunEnd::DiskTooSmall: return checkMessage(result.end, note);
    case RunEnd::EarlierVersion:
      return "VORK.PTH: this directory holds a VORK 1.x marker (if the database is VORK 2.x, delete "
             "VORK.PTH and run rozudida again)";
    case RunEnd::PromptRefused:
    case RunEnd::Aborted: return stopMessage(note, quitSignal);
    case RunEnd::SortFailed: return sortMessage(note);
    case RunEnd::IndexFailed: return indexMessage(note);
    case RunEnd::FileError: {
      if (note.notAsWritten) {
        return (note.error != 0 ? fileReason(note.file, note.error, {})
                                : note.file + ": another file has taken its name") +
               " (removed, renamed or replaced during the run; the merge is not complete: run rozudida "
               "again)";
      }
      const std::string left =
          std::string(filesLeftText(note.left)) + "; " + std::string(adviceText(Advice::RunAgain)) + ")";
      if (note.error == 0) {
        return note.file + ": cannot " + note.what + " (" + left;
      }
      return fileReason(note.file, note.error, {}) + " (cannot " + note.what + "; " + left;
    }
  }
  return "the run ended without completing the merge";
}

void prepareSignalEnd(FilesAtSignal now, const EndNote& note) {
  FixedText head;
  head << kProgramName << ": " << kStoppedBySignal;
  FixedText tail;
  appendFilesAt(tail, now, note);
  // The handler may fail to flush or rename the merge it was to name: it removes it then.
  FixedText tailIfNotPlaced;
  if (now == FilesAtSignal::MergeNamed) {
    tailIfNotPlaced << "; " << filesLeftText(FilesLeft::MergeDropped) << Advice::RunAgain;
  } else {
    tailIfNotPlaced << tail.view();
  }
  platform::prepareSignalEndLine(head.view(), tail.view(), tailIfNotPlaced.view());
}

std::string_view filesLeftText(FilesLeft left) {
  switch (left) {
    case FilesLeft::Unchanged: return "the merge was not kept: N-VORK.DAT and N-VORK.NDX are as they were";
    case FilesLeft::MergeDropped:
      return "the merge was not kept: N-VORK.DAT is as it was, there is no N-VORK.NDX";
    case FilesLeft::Merged: break;
  }
  return "N-VORK.DAT is complete, there is no N-VORK.NDX";
}

std::string filesLeftLine(FilesLeft left) {
  std::string line(filesLeftText(left));
  line.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(line.front())));
  return line.append(".");
}

std::vector<std::string> runNotices(const RunResult& result) {
  std::vector<std::string> notices;
  if (result.unguarded) {
    notices.emplace_back(
        "this directory cannot be locked (it cannot be read, or its file system cannot lock): a "
        "second rozudida run here at the same time is not kept out");
  }
  for (const LeftOutBytes& left : result.leftOut) {
    if (left.ctrlZ) {
      notices.push_back(left.file +
                        ": ends in a Ctrl-Z after its last whole record (the old platform's end-of-file "
                        "mark); that byte is left out of the merge");
    } else {
      notices.push_back(left.file + ": " + groupedDigits(left.length) +
                        " bytes are not a whole number of 38-byte records; the last " +
                        groupedDigits(left.bytes) + " are left out of the merge");
    }
  }
  if (const std::optional<IndexSpace>& space = result.indexSpace) {
    notices.push_back(std::string(kIndexFile) + ": the disk may be too small for the index: of " +
                      groupedDigits(space->free) + " bytes free, N-VORK.DAT takes " +
                      groupedDigits(space->merged) + " and the index up to " + groupedDigits(space->index) +
                      " (free space on the disk, or the index step may fail)");
  }
  return notices;
}

std::string smallTerminalNotice(int rows, int columns) {
  return "the terminal is " + std::to_string(columns) + "x" + std::to_string(rows) + "; the screen needs " +
         std::to_string(platform::Screen::kColumns) + "x" + std::to_string(platform::Screen::kRows);
}

std::vector<CodeMeaning> sortCodeMeanings() {
  std::vector<CodeMeaning> codes;
  for (const sortmerge::SortCode& row : sortmerge::kSortCodes) {
    if (!row.meaning.empty()) {
      const auto code = static_cast<int16_t>(row.status);
      codes.push_back({std::to_string(code), sortmerge::sortCodeMeaning(code, kSortFileNames)});
    }
  }
  return codes;
}

std::vector<CodeMeaning> indexFailureMeanings() {
  std::vector<CodeMeaning> lines;
  for (const IndexStatusLine& row : kIndexStatusLines) {
    if (!row.failure.line.empty()) {
      lines.push_back({std::string(row.failure.line), std::string(row.failure.meaning)});
    }
  }
  for (const IndexFailure& failure : {kIndexNotDeleted, kIndexNoMemory}) {
    lines.push_back({std::string(failure.line), std::string(failure.meaning)});
  }
  lines.push_back({std::string(kUnknownIndexStatus.line) + "N", std::string(kUnknownIndexStatus.meaning)});
  return lines;
}

}  // namespace rozudida::driver
