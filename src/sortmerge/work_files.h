// Names of the engine's work files in the current directory: "SW", a six-digit number, ".00" and a
// run character ("1" to "9", then "A" to "U" for thirty runs), or "X" for the target of an
// intermediate merge before it takes the place of a run.
#pragma once

#include <string>

#include "platform/file_system.h"

namespace rozudida::sortmerge {

// Run files that may exist at one time; also the widest merge.
inline constexpr int kMaxRuns = 30;

class WorkFiles {
 public:
  // Chooses the number once per call: the smallest from 1 upward with no directory entry of any
  // kind (a symbolic link that leads nowhere included) named "SW<number>" or
  // "SW<number>.<anything>". False when every number is taken.
  bool chooseNumber(platform::FileSystem& files);
  // Moves on to the smallest such number above the chosen one, when a name of the chosen number
  // turned out to be taken after all. False when none is left.
  bool chooseNextNumber(platform::FileSystem& files);

  bool chosen() const { return number_ > 0; }
  // The file of run `run` (0-based, below kMaxRuns).
  std::string runName(int run) const;
  // The target of an intermediate merge.
  std::string mergeTargetName() const;

 private:
  std::string name(char suffix) const;
  bool chooseFrom(platform::FileSystem& files, int first);

  int number_ = 0;  // the chosen number, 0 until chooseNumber() succeeds
};

}  // namespace rozudida::sortmerge
