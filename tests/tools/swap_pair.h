// A database directory as a merge leaves it, small enough to copy for every case: VORK.DAT of two
// records (and VORK.NDX), N-VORK.DAT of four (one without a key) and N-VORK.NDX its complete
// index; and the directory a whole swap makes of it.
#pragma once

#include <map>
#include <string>

#include "temp_dir.h"

namespace rozudida::vorkswap {

using Files = std::map<std::string, std::string>;  // name -> bytes

struct SwapPair {
  Files before;  // the directory after the merge
  Files whole;   // after a whole swap (backup number 1)
};

// The pair, with or without a current VORK.NDX.
SwapPair makeSwapPair(bool withCurrentIndex);

// Writes `files` into `dir`.
void writeFiles(const testing::TempDir& dir, const Files& files);

// Every file of `dir` and its bytes.
Files filesIn(const testing::TempDir& dir);

}  // namespace rozudida::vorkswap
