// What a finished merge must leave in its directory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "../driver/index_contents.h"
#include "e2e_support.h"
#include "host/host_file_system.h"
#include "temp_dir.h"

namespace rozudida::e2e {

// N-VORK.DAT is the stable key-ordered merge of the inputs (which are unchanged) and N-VORK.NDX
// a sound index holding one key per record that has one.
inline void expectMergedFiles(const testing::TempDir& dir, const std::string& current,
                              const std::string& added, const std::string& addedName = "OTHER.DAT") {
  EXPECT_TRUE(dir.read("VORK.DAT") == current) << "VORK.DAT changed";
  EXPECT_TRUE(dir.read(addedName) == added) << addedName << " changed";
  const std::string merged = dir.read("N-VORK.DAT");
  EXPECT_TRUE(merged == expectedMerge(current, added)) << "N-VORK.DAT is not the ordered merge";

  const driver::IndexEntries expected = driver::indexEntriesOf(merged, recordsOf(merged).size());
  platform::HostFileSystem files(dir.path());
  const driver::IndexEntries found = driver::indexContents(files, "N-VORK.NDX");
  EXPECT_EQ(found.size(), expected.size());
  EXPECT_TRUE(found == expected) << "N-VORK.NDX does not hold exactly the keys of N-VORK.DAT";
}

}  // namespace rozudida::e2e
