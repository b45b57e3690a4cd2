// The check of an index file, alone or against the data file it indexes: what `vorkndx check
// INDEX [DATAFILE]` reports, and what vorkswap asks of N-VORK.NDX before it puts the pair in place.
//
// Against a data file, the index must hold exactly one key for every record that carries a key
// (its IndexKey padded to the key length, with the record number as data value) and no other key:
// so a partial index (the records read before a stop), a damaged one, or one of other data fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "btree/index_validator.h"
#include "btree/opened_index.h"
#include "platform/file_system.h"

namespace rozudida::btree {

// Findings of the comparison with a data file that are kept as lines; later ones are only counted.
inline constexpr size_t kDataFindingsKept = 200;

// How the keys of an index compare with those the records of a data file call for.
struct DataComparison {
  std::vector<std::string> findings;  // the first kDataFindingsKept disagreements, a line each
  uint64_t findingCount = 0;          // disagreements found, kept or not
  std::string summary;                // "matches DATA: ..." once the comparison ran to its end
  std::string failure;                // what stopped the comparison (an open, a read, the walk)
  int32_t recordCount = 0;            // records of the data file, once it was read
  // Set when the only disagreement is that the later records' keys are missing: the index holds
  // exactly the keys of records 1 to *coveredRecords, as an index pass that stopped early (an
  // Escape, a signal) leaves it. Sound, but not complete.
  std::optional<int32_t> coveredRecords;
};

// "covers records 1-n of N" (or "covers none of the N records") for a comparison that set
// coveredRecords.
std::string coverageText(const DataComparison& comparison);

// Compares the keys of the open index with those the records of `dataName` call for.
DataComparison compareWithData(platform::FileSystem& files, OpenedIndex& index, const std::string& dataName);

// The refusal of a file that cannot be read or is no index at all, as a line for the operator;
// empty when the report is about an index, sound or not.
std::string unusableIndexFile(const IndexReport& report, platform::FileSystem& files,
                              const std::string& indexName);

// The whole check of one index file.
struct IndexCheck {
  IndexReport report;                  // the structure, as the validator found it
  std::string unusable;                // set when the file cannot be read or is no index: nothing else
                                       // was checked
  std::optional<DataComparison> data;  // with a data file, once the file is an index

  // The index is sound and, with a data file, holds exactly the keys its records call for.
  bool passed() const;
  // With a data file: the index is sound and holds exactly the keys of its records 1 to n, short
  // of the last record that carries a key (data->coveredRecords): what an index pass that stopped
  // early leaves. Sound, but not complete.
  bool partial() const;
  // The first reason why it did not pass, as a line; empty when it passed.
  std::string firstReason() const;
};

// Checks the structure of `indexName` and, when `dataName` is given, its keys against that data
// file (the index opened through the engine with the given height factor). Nothing is written:
// `files` may be a read-only file system.
IndexCheck checkIndex(platform::FileSystem& files, const std::string& indexName,
                      const std::optional<std::string>& dataName,
                      uint16_t heightFactor = kDefaultHeightFactor);

}  // namespace rozudida::btree
