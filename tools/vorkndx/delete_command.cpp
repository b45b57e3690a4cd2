// delete INDEX KEY...: the one command that writes. An unsound index is refused unless --force:
// the engine's deletion trusts the structure it walks.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "btree/index_check.h"
#include "btree/index_validator.h"
#include "btree/opened_index.h"
#include "platform/error_text.h"
#include "platform/read_only_file_system.h"
#include "platform/requests_to_end.h"
#include "vorkndx/command.h"

namespace rozudida::vorkndx {

using btree::BtreeStatus;
using btree::engineFailure;
using btree::hexText;
using btree::OpenedIndex;
using btree::unusableIndexFile;

int runDelete(platform::FileSystem& files, const Options& options) {
  if (!options.force) {
    const std::string& indexName = options.words[1];
    rozudida::platform::ReadOnlyFileSystem readOnly(files);
    const rozudida::btree::IndexReport report = rozudida::btree::validateIndexFile(readOnly, indexName);
    if (const std::string refusal = unusableIndexFile(report, readOnly, indexName); !refusal.empty()) {
      return fileError(refusal);
    }
    if (!report.sound() && !report.findings.empty()) {
      printError(indexName + ": not sound, nothing deleted: " +
                 rozudida::btree::describeFinding(report.findings.front()) + " (" +
                 std::string(rozudida::btree::kSeeCheckAdvice) + "; --force deletes all the same)");
      return kExitNotFound;
    }
  }
  // From here a request to end (Ctrl-C) waits for the deletion it comes in: a deletion changes
  // several nodes in place, and one cut in two would leave the file unsound. The next key is not
  // begun, the index is closed whole, and main() ends by the signal once the output is written.
  platform::holdRequestsToEnd();
  OpenedIndex index(files, options.words[1]);
  if (const std::string failure = index.open(options.heightFactor, true); !failure.empty()) {
    return fileError(failure);
  }
  bool anyMissing = false;
  size_t done = 0;
  for (const std::string& key : options.keys) {
    if (platform::pendingRequestToEnd() != 0) {
      break;
    }
    std::string stored = key;
    stored.resize(index.keyLength(), ' ');
    int32_t value = 0;
    const BtreeStatus status = index.engine.btreeDelete(key, index.area(), value);
    if (status == BtreeStatus::Ok) {
      std::printf("deleted %s %d\n", hexText(stored).c_str(), static_cast<int>(value));
    } else if (status == BtreeStatus::NotFound) {
      std::printf("missing %s\n", hexText(stored).c_str());
      anyMissing = true;
    } else {
      // What was written before the failure stays written; the file still opens.
      std::fflush(stdout);
      return fileError(engineFailure(index.name() + ": delete " + hexText(stored), status));
    }
    ++done;
  }
  // What it did is on stable storage before it says so by its status.
  if (index.engine.btreeFlush(index.area()) != BtreeStatus::Ok) {
    std::fflush(stdout);
    return fileError(platform::withReason(index.name() + ": cannot flush the deletions to the disk",
                                          index.engine.lastError(index.area())));
  }
  if (const std::string failure = index.close(); !failure.empty()) {
    return fileError(failure);
  }
  if (const int signalNumber = platform::pendingRequestToEnd();
      signalNumber != 0 && done < options.keys.size()) {
    std::fflush(stdout);
    printError(index.name() + ": stopped by signal " + std::to_string(signalNumber) + " (" +
               strsignal(signalNumber) + ") after " + std::to_string(done) + " of " +
               std::to_string(options.keys.size()) + " keys, each listed above; the others were not tried");
  }
  return anyMissing ? kExitNotFound : kExitOk;
}

}  // namespace rozudida::vorkndx
