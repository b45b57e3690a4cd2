// What a failed write leaves of an index file, put right or taken away, so that a file under an
// index's name is always a sound index.
//
// The engine writes an appended node before the header that counts it, and a split's new node
// before the parent's link to it. A write that fails part way (a full disk, a file-size limit, an
// I/O error) therefore leaves at worst bytes past the header's nextNodePosition (a node, or part of
// one, that the header never came to count) and nodes that the header counts and nothing links
// (orphans: a split whose parent was never rewritten), always the last nodes of the file, as the
// index pass appends and never reuses a node. repairIndexFile() cuts the file back to the
// header's length, less those orphans; the keys only they held are lost, as after any
// interrupted insertion. A file whose header was never written whole, one with any other fault,
// or one whose repair fails is removed.
//
// A file is kept only once it is on stable storage, its mending included, so that a file whose
// flush failed (a failed flush stays failed) goes. The writes of a repair stay within the file's
// length, so a disk that is still full takes them. Call it only for a closed file that this
// program created: it removes what it cannot mend.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/file_system.h"

namespace rozudida::btree {

enum class IndexRepair {
  Sound,     // nothing to put right; on stable storage
  Repaired,  // cut back: now sound, on stable storage
  Removed,   // no index could be made of it: the file is gone
  Failed,    // neither mended nor removed (the host refused the removal)
};

IndexRepair repairIndexFile(platform::FileSystem& files, std::string_view fileName, uint16_t keyLength,
                            uint16_t order);

}  // namespace rozudida::btree
