// The swap of vorkswap: puts the pair a merge wrote (N-VORK.DAT, N-VORK.NDX) in place of the
// current one (VORK.DAT, VORK.NDX), keeping the current files as numbered backups, in the one
// directory that a file system resolves names in.
//
// Checks come first and change nothing: N-VORK.DAT and N-VORK.NDX exist as plain files of their
// own, VORK.DAT exists, neither current file is read-only, and N-VORK.NDX is the sound, complete
// index of N-VORK.DAT (btree/index_check.h). The backups take one number N for both, one more than
// the highest of VORK.DAT.~N~ and VORK.NDX.~N~ that exists.
//
// Then the swap, each step on stable storage before the next begins:
//   1. the intent record (dbfiles/swap_record.h): written under a name of its own, flushed,
//      renamed to VORKSWAP.JNL, the directory flushed;
//   2. VORK.DAT linked as VORK.DAT.~N~ and VORK.NDX as VORK.NDX.~N~; the directory flushed;
//   3. VORK.NDX removed; flushed;
//   4. N-VORK.DAT renamed over VORK.DAT; flushed;
//   5. N-VORK.NDX renamed to VORK.NDX; flushed;
//   6. the record removed; flushed.
// So VORK.DAT names a file at every moment, and the live pair is the old one, VORK.DAT alone (old
// or new), or the new one: never an index beside data it does not index. Links and renames keep
// the files themselves, their access rights with them.
//
// A swap stopped anywhere (a kill, a power cut) is finished by the next run before anything else:
// it reads the record and, from the identity each name holds now, does what is left. A failure in
// step 2 undoes the links and the record, so that the directory is as it was; a failure after it
// leaves the record for a later run to finish.
#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"

namespace rozudida::vorkswap {

// The exit statuses of vorkswap.
namespace exit_status {
inline constexpr int kDone = 0;            // the pair is in place (a dry run: it would be)
inline constexpr int kNothingChanged = 1;  // a check failed, or the swap could not begin: the
                                           // directory is as it was
inline constexpr int kUsage = 2;           // a wrong command line
inline constexpr int kUnfinished = 3;      // the swap stopped part-way and stays recorded: a later
                                           // vorkswap finishes it
inline constexpr int kRunInProgress = 7;   // rozudida or vorkswap runs in the directory
}  // namespace exit_status

struct SwapResult {
  int status = exit_status::kDone;
  std::vector<std::string> lines;  // what was done, one line a file (a dry run: what would be)
  std::string failure;             // when status is not kDone: "FILE: REASON (what to do)"
};

// Finishes an unfinished swap, or checks and swaps the pair. A dry run checks and tells the same
// lines, and changes nothing.
SwapResult swapPair(platform::FileSystem& files, bool dryRun);

}  // namespace rozudida::vorkswap
