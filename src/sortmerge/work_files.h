// Names of the engine's work files in the current directory: "SW", a six-digit number, ".00" and a
// run character ("1" to "9", then "A" to "U" for thirty runs), or "X" for the target of an
// intermediate merge before it takes the place of a run.
#pragma once

#include <string>

#include "platform/file_system.h"
#include "sortmerge/sort_merge.h"

namespace rozudida::sortmerge {

// Run files that may exist at one time; also the widest merge.
inline constexpr int kMaxRuns = 30;

class WorkFiles {
 public:
  // Chooses the number once per call: the smallest from 1 upward with no directory entry of any
  // kind (a symbolic link that leads nowhere included) named "SW<number>" or
  // "SW<number>.<anything>". CannotCreateFile when every number is taken, NoMemory when the
  // names to look for cannot be made.
  SortStatus chooseNumber(platform::FileSystem& files);
  // Moves on to the smallest such number above the chosen one, when a name of the chosen number
  // turned out to be taken after all. CannotCreateFile when none is left.
  SortStatus chooseNextNumber(platform::FileSystem& files);

  bool chosen() const { return number_ > 0; }
  // The file of run `run` (0-based, below kMaxRuns) into `out`; NoMemory when it cannot be made.
  SortStatus runName(int run, std::string& out) const;
  // The target of an intermediate merge.
  SortStatus mergeTargetName(std::string& out) const;

 private:
  SortStatus name(char suffix, std::string& text) const;
  SortStatus chooseFrom(platform::FileSystem& files, int first);

  int number_ = 0;  // the chosen number, 0 until chooseNumber() succeeds
};

}  // namespace rozudida::sortmerge
