// check INDEX [DATAFILE]: every finding of the validator, and with DATAFILE every key the index
// lacks or holds too many of.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "btree/index_check.h"
#include "btree/index_validator.h"
#include "vorkndx/command.h"

namespace rozudida::vorkndx {

using btree::checkIndex;
using btree::DataComparison;
using btree::IndexCheck;

namespace {

// Findings printed by check before the rest are only counted.
constexpr size_t kMaxFindingsShown = 200;

}  // namespace

int runCheck(platform::FileSystem& files, const Options& options) {
  const std::string& indexName = options.words[1];
  const std::optional<std::string> dataName =
      options.words.size() == 3 ? std::optional<std::string>(options.words[2]) : std::nullopt;
  const IndexCheck check = checkIndex(files, indexName, dataName, options.heightFactor);
  if (!check.unusable.empty()) {
    return fileError(check.unusable);
  }
  size_t shown = 0;
  uint64_t total = check.report.findings.size();
  for (const auto& finding : check.report.findings) {
    std::printf("%s\n", rozudida::btree::describeFinding(finding).c_str());
    ++shown;
  }
  bool truncated = check.report.truncated;

  const rozudida::btree::IndexShape& shape = check.report.shape;
  if (check.partial()) {
    // An index pass that stopped early: its findings would be the millions of keys after it.
    const DataComparison& data = *check.data;
    const int32_t first = *data.coveredRecords + 1;
    const std::string missing = first == data.recordCount
                                    ? "the key of record " + std::to_string(first) + " is missing"
                                    : "the keys of records " + std::to_string(first) + " to " +
                                          std::to_string(data.recordCount) + " are missing";
    std::printf("%s: sound; %s: %llu keys in %u nodes, depth %u, %u free nodes; not complete: %s\n",
                indexName.c_str(), rozudida::btree::coverageText(data).c_str(),
                static_cast<unsigned long long>(shape.keyCount), shape.treeNodes, shape.depth,
                shape.freeNodes, missing.c_str());
    return kExitNotFound;
  }
  if (check.data) {
    const DataComparison& data = *check.data;
    if (!data.failure.empty()) {
      // A structure that the validator already faulted may well stop the engine: say both.
      std::printf("%s\n", data.failure.c_str());
      if (total == 0) {
        std::printf("%s: the data file could not be compared\n", indexName.c_str());
        return kExitFileError;
      }
    }
    for (const std::string& line : data.findings) {
      if (shown < kMaxFindingsShown) {
        std::printf("%s\n", line.c_str());
        ++shown;
      } else {
        truncated = true;
      }
    }
    truncated = truncated || data.findingCount > data.findings.size();
    total += data.findingCount;
  }

  if (total != 0 || truncated) {
    std::printf("%s: not sound: %llu finding%s%s\n", indexName.c_str(),
                static_cast<unsigned long long>(total), total == 1 ? "" : "s",
                truncated ? " (more not shown)" : "");
    return kExitNotFound;
  }
  const std::string dataSummary = check.data ? check.data->summary : std::string();
  std::printf("%s: sound: %llu keys in %u nodes, depth %u, %u free nodes%s%s\n", indexName.c_str(),
              static_cast<unsigned long long>(shape.keyCount), shape.treeNodes, shape.depth, shape.freeNodes,
              dataSummary.empty() ? "" : "; ", dataSummary.c_str());
  return kExitOk;
}

}  // namespace rozudida::vorkndx
