/*
 * Builds the files the swap tests start from and the directory they must end with, and carries
 * such sets of files between memory and disk. makeSwapPair composes the data files from short
 * records, has the real B-tree engine index the new one, and derives the expected result from
 * those same bytes. The tests write a set out, run a swap and compare what filesIn reads back.
 */
#include "swap_pair.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "btree/btree.h"
#include "dbfiles/data_record.h"
#include "host/host_file_system.h"

namespace rozudida::vorkswap {
namespace {

// "HEAD", an eight-character key and CURRENT.ZIP make 23 bytes, so 15 dots fill the 38 of a
// record.
std::string dataRecord(const char* key, const char* name) {
  std::string record = std::string("HEAD") + key + name;
  record.resize(dbfiles::kDataRecordSize, '.');
  return record;
}

// The index a completed merge writes over `data`: one key for every record that carries one.
std::string indexOf(const std::string& data) {
  testing::TempDir scratch;
  platform::HostFileSystem files(scratch.path());
  btree::BtreeEngine engine(files);
  std::vector<uint16_t> words(btree::btreeWorkAreaWords(12, 20, btree::kDefaultHeightFactor), 0);
  btree::BtreeWorkArea area(words);
  EXPECT_EQ(engine.btreeOpen("N-VORK.NDX", 12, 20, btree::kDefaultHeightFactor, area),
            btree::BtreeStatus::Ok);
  const auto bytes = std::as_bytes(std::span(data));
  // Records count from 1, and one without a key still uses up its number: in N-VORK.DAT the third
  // is skipped and "33333333" is stored with 4.
  for (size_t n = 1; n * dbfiles::kDataRecordSize <= data.size(); ++n) {
    const dbfiles::DataRecord record = dbfiles::decodeDataRecord(
        bytes.subspan((n - 1) * dbfiles::kDataRecordSize).first<dbfiles::kDataRecordSize>());
    int32_t value = static_cast<int32_t>(n);
    if (record.hasKey()) {
      EXPECT_EQ(engine.btreeInsert(dbfiles::IndexKey(record, value).view(), area, value),
                btree::BtreeStatus::Ok);
    }
  }
  EXPECT_EQ(engine.btreeClose(area), 0);
  return scratch.read("N-VORK.NDX");
}

}  // namespace

SwapPair makeSwapPair(bool withCurrentIndex) {
  SwapPair pair;
  Files& before = pair.before;
  before["VORK.DAT"] = dataRecord("11111111", "CURRENT.ZIP") + dataRecord("33333333", "CURRENT.ZIP");
  if (withCurrentIndex) {
    // The power-cut test looks files up by their bytes, so this text must differ from the contents
    // of the other files.
    before["VORK.NDX"] = "the current index";
  }
  before["N-VORK.DAT"] = dataRecord("11111111", "CURRENT.ZIP") + dataRecord("22222222", "ADDED.ZIP") +
                         dataRecord("00000000", "NOKEY.ZIP") + dataRecord("33333333", "CURRENT.ZIP");
  before["N-VORK.NDX"] = indexOf(before["N-VORK.DAT"]);
  pair.whole = {{"VORK.DAT", before["N-VORK.DAT"]},
                {"VORK.NDX", before["N-VORK.NDX"]},
                {"VORK.DAT.~1~", before["VORK.DAT"]}};
  if (withCurrentIndex) {
    pair.whole["VORK.NDX.~1~"] = before["VORK.NDX"];
  }
  return pair;
}

void writeFiles(const testing::TempDir& dir, const Files& files) {
  for (const auto& [name, bytes] : files) {
    dir.write(name, bytes);
  }
}

// Leftovers are listed too, so a stray file makes the comparison with an expected set fail.
Files filesIn(const testing::TempDir& dir) {
  Files files;
  DIR* listing = ::opendir(dir.path().c_str());
  if (listing == nullptr) {
    ADD_FAILURE() << "cannot list " << dir.path();
    return files;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      files[name] = dir.read(name);
    }
  }
  ::closedir(listing);
  return files;
}

}  // namespace rozudida::vorkswap
