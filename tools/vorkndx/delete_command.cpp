// delete INDEX KEY...: the one command that writes. An unsound index is refused unless --force:
// the engine's deletion trusts the structure it walks.
#include <cstdint>
#include <cstdio>
#include <string>

#include "btree/index_check.h"
#include "btree/index_validator.h"
#include "btree/opened_index.h"
#include "platform/read_only_file_system.h"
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
  OpenedIndex index(files, options.words[1]);
  if (const std::string failure = index.open(options.heightFactor, true); !failure.empty()) {
    return fileError(failure);
  }
  bool anyMissing = false;
  for (const std::string& key : options.keys) {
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
  }
  if (const std::string failure = index.close(); !failure.empty()) {
    return fileError(failure);
  }
  return anyMissing ? kExitNotFound : kExitOk;
}

}  // namespace rozudida::vorkndx
