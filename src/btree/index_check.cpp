#include "btree/index_check.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "dbfiles/data_record.h"
#include "platform/error_text.h"

namespace rozudida::btree {
namespace {

using platform::withReason;

// The key of data record n as the index holds it: its index key, padded with blanks (or cut) to
// the index's key length as the engine stores keys.
std::string recordKey(const dbfiles::DataRecord& record, uint32_t n, uint16_t keyLength) {
  std::string key(dbfiles::IndexKey(record, static_cast<int32_t>(n)).view());
  key.resize(keyLength, ' ');
  return key;
}

// Counts a finding and keeps its line while there is room; the line is only made then, so that a
// comparison with millions of disagreements costs no millions of lines.
template <typename MakeLine>
void note(DataComparison& comparison, MakeLine makeLine) {
  if (comparison.findings.size() < kDataFindingsKept) {
    comparison.findings.push_back(makeLine());
  }
  ++comparison.findingCount;
}

// The key a data record gives the index, and the record's number.
struct Expected {
  std::string key;
  uint32_t recordNumber;
};

// Reads every record of `dataName`: the keys of those that have one into `expected`, in record
// order, and the count of the others into `withoutKey`. The data file's record count; on a
// failure comparison.failure says what failed.
int32_t readExpectedKeys(platform::FileSystem& files, const std::string& dataName, uint16_t keyLength,
                         DataComparison& comparison, std::vector<Expected>& expected, uint32_t& withoutKey) {
  const platform::FileHandle handle =
      files.open(dataName, platform::open_mode::kRead | platform::open_mode::kShareDenyNone);
  if (handle == platform::kNoFile) {
    comparison.failure = cannotOpenFile(dataName, files.lastError(platform::kNoFile));
    return 0;
  }
  const int32_t records = dbfiles::dataRecordCount(files, handle);
  comparison.recordCount = std::max(records, 0);
  if (records < 0) {
    comparison.failure = withReason(dataName + ": cannot read its length", files.lastError(handle));
  }
  for (int32_t n = 1; comparison.failure.empty() && n <= records; ++n) {
    dbfiles::DataRecord record;
    if (!dbfiles::readDataRecord(files, handle, n, record)) {
      comparison.failure =
          withReason(dataName + ": cannot read record " + std::to_string(n), files.lastError(handle));
    } else if (!record.hasKey()) {
      ++withoutKey;
    } else {
      expected.push_back({recordKey(record, static_cast<uint32_t>(n), keyLength), static_cast<uint32_t>(n)});
    }
  }
  files.close(handle);
  return records;
}

// Sorts the expected keys and notes every record whose key another record's already is. Keys of
// distinct records differ in their record-number bytes unless the key length cuts them off;
// sorted, equal keys stand together and the first record is the one expected.
void noteSharedKeys(std::vector<Expected>& expected, DataComparison& comparison) {
  std::stable_sort(expected.begin(), expected.end(),
                   [](const Expected& a, const Expected& b) { return a.key < b.key; });
  for (size_t i = 1; i < expected.size(); ++i) {
    if (expected[i].key == expected[i - 1].key) {
      note(comparison, [&] {
        return "record " + std::to_string(expected[i].recordNumber) + ": key " + hexText(expected[i].key) +
               ": expected a key of its own, found the key of record " +
               std::to_string(expected[i - 1].recordNumber);
      });
    }
  }
}

// What the merge of the index's walk with the expected keys found beside its findings.
struct WalkMerge {
  uint64_t indexKeys = 0;
  uint64_t missing = 0;
  uint32_t firstMissing = UINT32_MAX;  // the lowest record number whose key is missing
  uint32_t lastFound = 0;              // the highest record number whose key is there
};

// A merge of the index's walk with the expected keys, both in ascending key order, noting every
// disagreement; comparison.failure says when the walk failed. The counts tell whether the
// disagreements are only the keys of the last records missing: every record before the first
// missing one found in the index, none after it.
WalkMerge mergeWithWalk(OpenedIndex& index, const std::vector<Expected>& expected,
                        DataComparison& comparison) {
  WalkMerge merge;
  size_t next = 0;
  auto missingUpTo = [&](std::string_view key) {
    while (next < expected.size() && std::string_view(expected[next].key) < key) {
      if (next == 0 || expected[next].key != expected[next - 1].key) {
        ++merge.missing;
        merge.firstMissing = std::min(merge.firstMissing, expected[next].recordNumber);
        note(comparison, [&] {
          return "record " + std::to_string(expected[next].recordNumber) + ": key " +
                 hexText(expected[next].key) + ": expected in the index, found missing";
        });
      }
      ++next;
    }
  };
  comparison.failure = walkKeys(index, false, [&](std::string_view key, int32_t value) {
    ++merge.indexKeys;
    missingUpTo(key);
    if (next < expected.size() && expected[next].key == key) {
      const uint32_t n = expected[next].recordNumber;
      merge.lastFound = std::max(merge.lastFound, n);
      if (static_cast<uint32_t>(value) != n) {
        note(comparison, [&] {
          return "record " + std::to_string(n) + ": key " + hexText(key) + ": expected data value " +
                 std::to_string(n) + ", found " + std::to_string(value);
        });
      }
      ++next;
      while (next < expected.size() && expected[next].key == key) {
        ++next;  // the duplicate was reported above
      }
    } else {
      note(comparison, [&] {
        return "index key " + hexText(key) + ": expected a record with this key, found none (data value " +
               std::to_string(value) + ")";
      });
    }
  });
  if (comparison.failure.empty()) {
    missingUpTo(std::string(index.keyLength() + size_t{1}, '\xFF'));
  }
  return merge;
}

}  // namespace

DataComparison compareWithData(platform::FileSystem& files, OpenedIndex& index, const std::string& dataName) {
  DataComparison comparison;
  std::vector<Expected> expected;
  uint32_t withoutKey = 0;
  const int32_t records =
      readExpectedKeys(files, dataName, index.keyLength(), comparison, expected, withoutKey);
  if (!comparison.failure.empty()) {
    return comparison;
  }
  noteSharedKeys(expected, comparison);
  const WalkMerge merge = mergeWithWalk(index, expected, comparison);
  if (!comparison.failure.empty()) {
    return comparison;
  }
  if (merge.missing != 0 && merge.missing == comparison.findingCount &&
      merge.lastFound < merge.firstMissing) {
    comparison.coveredRecords = static_cast<int32_t>(merge.firstMissing - 1);
  }
  comparison.summary = "matches " + dataName + ": " + std::to_string(merge.indexKeys) + " keys for " +
                       std::to_string(records) + " records (" + std::to_string(withoutKey) +
                       " without a key)";
  return comparison;
}

std::string coverageText(const DataComparison& comparison) {
  const int32_t covered = comparison.coveredRecords.value_or(0);
  if (covered == 0) {
    return "covers none of the " + std::to_string(comparison.recordCount) + " records";
  }
  return "covers records 1-" + std::to_string(covered) + " of " + std::to_string(comparison.recordCount);
}

std::string unusableIndexFile(const IndexReport& report, platform::FileSystem& files,
                              const std::string& indexName) {
  for (const IndexFinding& finding : report.findings) {
    if (finding.kind == FindingKind::Unreadable) {
      return cannotOpenFile(indexName, files.lastError(platform::kNoFile));
    }
    if (finding.kind == FindingKind::NotAnIndex) {
      return notAnIndexFile(indexName, findingDetail(finding));
    }
  }
  return {};
}

bool IndexCheck::passed() const {
  return unusable.empty() && report.sound() && (!data || (data->failure.empty() && data->findingCount == 0));
}

bool IndexCheck::partial() const {
  return unusable.empty() && report.sound() && data && data->failure.empty() && data->coveredRecords;
}

std::string IndexCheck::firstReason() const {
  if (!unusable.empty()) {
    return unusable;
  }
  if (!report.findings.empty()) {
    return describeFinding(report.findings.front());
  }
  if (partial()) {
    return "sound, but it " + coverageText(*data) + " only";
  }
  if (data && !data->findings.empty()) {
    return data->findings.front();
  }
  if (data && !data->failure.empty()) {
    return data->failure;
  }
  return {};
}

IndexCheck checkIndex(platform::FileSystem& files, const std::string& indexName,
                      const std::optional<std::string>& dataName, uint16_t heightFactor) {
  IndexCheck check;
  check.report = validateIndexFile(files, indexName);
  check.unusable = unusableIndexFile(check.report, files, indexName);
  if (!check.unusable.empty() || !dataName) {
    return check;
  }
  OpenedIndex index(files, indexName);
  DataComparison& comparison = check.data.emplace();
  comparison.failure = index.open(heightFactor);
  if (comparison.failure.empty()) {
    comparison = compareWithData(files, index, *dataName);
  }
  return check;
}

}  // namespace rozudida::btree
