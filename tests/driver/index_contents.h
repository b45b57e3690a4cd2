// Reading back what the run left: the keys of an index file in key order, and data files made of
// records.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "btree/btree.h"
#include "btree/index_validator.h"
#include "dbfiles/data_record.h"
#include "driver/index_step.h"
#include "platform/file_system.h"

namespace rozudida::driver {

using IndexEntries = std::vector<std::pair<std::string, int32_t>>;

// Every (key, value) of the index in key order, keys blank-padded to 12 bytes. Fails the test when
// the file is not a sound index or cannot be walked.
inline IndexEntries indexContents(platform::FileSystem& files, std::string_view name) {
  const btree::IndexReport report =
      btree::validateIndexFile(files, name, btree::ValidationOptions{kIndexKeyLength, kIndexOrder, 20});
  EXPECT_TRUE(report.sound()) << (report.findings.empty() ? std::string("truncated")
                                                          : btree::describeFinding(report.findings[0]));
  IndexEntries entries;
  btree::BtreeEngine engine(files);
  std::vector<uint16_t> words(btree::btreeWorkAreaWords(kIndexKeyLength, kIndexOrder, kIndexHeightFactor), 0);
  btree::BtreeWorkArea workArea(words);
  if (engine.btreeOpen(name, kIndexKeyLength, kIndexOrder, kIndexHeightFactor, workArea) !=
      btree::BtreeStatus::Ok) {
    ADD_FAILURE() << "cannot open " << name;
    return entries;
  }
  std::string key;
  int32_t value = 0;
  btree::BtreeStatus status = engine.btreeFindPrefix(0, key, workArea, value);
  while (status == btree::BtreeStatus::Ok) {
    entries.emplace_back(key.substr(0, kIndexKeyLength), value);
    status = engine.btreeNext(key, workArea, value);
  }
  EXPECT_EQ(status, btree::BtreeStatus::NotFound);
  EXPECT_EQ(engine.btreeClose(workArea), 0);
  return entries;
}

// The key the index holds for a record: its IndexKey padded with blanks to the key length.
inline std::string storedKey(const dbfiles::DataRecord& record, int32_t n) {
  std::string key(IndexKey(record, n).view());
  key.resize(kIndexKeyLength, ' ');
  return key;
}

// The entries an index over the first `upTo` records of the data file `data` holds, in key order.
inline IndexEntries indexEntriesOf(std::string_view data, size_t upTo) {
  IndexEntries entries;
  for (size_t i = 0; i < upTo && (i + 1) * dbfiles::kDataRecordSize <= data.size(); ++i) {
    const dbfiles::DataRecord record =
        dbfiles::decodeDataRecord(std::span<const std::byte, dbfiles::kDataRecordSize>(
            reinterpret_cast<const std::byte*>(data.data() + i * dbfiles::kDataRecordSize),
            dbfiles::kDataRecordSize));
    if (record.hasKey()) {
      entries.emplace_back(storedKey(record, static_cast<int32_t>(i + 1)), static_cast<int32_t>(i + 1));
    }
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace rozudida::driver
