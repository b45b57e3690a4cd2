// The B-tree index engine: fixed-length keys with 32-bit values in one index file, over a work
// area that the caller owns.
//
// Everything the engine knows about an open index lives in the caller's block of 16-bit words
// (BtreeWorkArea): a control block, a key buffer, a path stack and four node buffers. The engine
// object holds only the file services and the binding of at most one block to a node cache, so
// any number of indexes can be open at once, one block each. Every operation that changes the
// tree has written its nodes and the header to the file before it returns with Ok, or, for the one
// index a caller gave a NodeCache (useNodeCache), to that cache, which writes them out by its
// close. Failures are status values; nothing throws, nothing allocates but a node cache when it is
// bound.
//
// Calling order: allocate btreeWorkAreaWords zero-filled words and keep them unmoved, btreeOpen,
// any operations, btreeClose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "dbfiles/index_layout.h"
#include "platform/file_system.h"

namespace rozudida::btree {

enum class BtreeStatus : int16_t {
  Ok = 0,
  NotFound = 1,               // no such key, or no further key in the direction of a walk
  KeyExists = 2,              // insertion of a stored key; the stored value is handed back
  CannotOpenOrCreate = 3,     // open: the file could neither be opened nor created
  InvalidFileOrWorkArea = 4,  // not an index file, a node unreadable in a descent, a bad block
  WriteError = 5,             // open: the header of a new file could not be written
  IoError = 6,                // a node or the header could not be read or written
  HeightFactorTooSmall = 7,   // a descent would visit level heightFactor
};

// Whether `value` is one of the enumerators: a switch with a case for each and no default, so that
// one added without its case here fails the build (-Wswitch, an error with -Werror). Tests list
// the enumerators through it (tests/support/every_enumerator.h), to hold a catalogue to them.
constexpr bool isBtreeStatus(BtreeStatus value) {
  switch (value) {
    case BtreeStatus::Ok:
    case BtreeStatus::NotFound:
    case BtreeStatus::KeyExists:
    case BtreeStatus::CannotOpenOrCreate:
    case BtreeStatus::InvalidFileOrWorkArea:
    case BtreeStatus::WriteError:
    case BtreeStatus::IoError:
    case BtreeStatus::HeightFactorTooSmall: return true;
  }
  return false;
}

// Words of a work area for these parameters, in 16-bit wrapping arithmetic: the byte total
// 136 + K + 6*H + 4*S rounded up to whole words. Totals of 65,536 bytes or more wrap and are not
// supported (btreeOpen refuses them).
uint16_t btreeWorkAreaSize(uint16_t keyLength, uint16_t order, uint16_t heightFactor);

// Whether btreeOpen can lay out a work area for these parameters: a node has room for entries and
// the whole block fits the 16-bit offsets it holds. heightFactor 0 asks whether the key length and
// the order alone leave room (a file's header can be judged by it before a height is chosen).
bool btreeParametersFit(uint16_t keyLength, uint16_t order, uint16_t heightFactor);

// Words to allocate for a work area: btreeWorkAreaSize and one spare word, as the programs that use
// the engine have always allocated.
inline size_t btreeWorkAreaWords(uint16_t keyLength, uint16_t order, uint16_t heightFactor) {
  return size_t{btreeWorkAreaSize(keyLength, order, heightFactor)} + 1;
}

// The height factor (path stack levels) indexes are opened with unless told otherwise: a descent
// may visit 9 levels, more than any index of a 32-bit count of records at order 20 needs.
inline constexpr uint16_t kDefaultHeightFactor = 10;

// The caller's zero-filled block of 16-bit words, seen as bytes. The block holds 16-bit offsets
// into itself, so it must stay at one address from btreeOpen to btreeClose.
class BtreeWorkArea {
 public:
  explicit BtreeWorkArea(std::span<uint16_t> words)
      : bytes_(reinterpret_cast<std::byte*>(words.data())), byteCount_(words.size_bytes()) {}

  std::byte* bytes() const { return bytes_; }
  size_t byteCount() const { return byteCount_; }

  // True between a successful open (status 0 or 5) and the close.
  bool isOpen() const;
  // The engine's copy of the file's header (what it last read or wrote, plus pending changes).
  dbfiles::IndexHeader headerCopy() const;

 private:
  std::byte* bytes_;
  size_t byteCount_;
};

class NodeCache;

class BtreeEngine {
 public:
  explicit BtreeEngine(platform::FileSystem& files) : files_(files) {}

  // The rights an index file that btreeOpen or btreeCreate creates gets from its creation on;
  // the host's defaults until this is called.
  void setNewFileRights(const platform::NewFileRights& rights) { newFileRights_ = rights; }

  // From now until its close, the index open in `workArea` writes its nodes to `cache` instead of
  // to the file at once (the cache is bound to it, emptied first; a node the file holds and the
  // cache does not is written through): they reach the file when the cache is full, and all of
  // them, then the header, at btreeFlush and btreeClose. Until then the
  // file alone is no index. False, and nothing changes, when the block has no open index or the
  // cache cannot have its memory. The cache stays the caller's and must outlive the close.
  bool useNodeCache(NodeCache& cache, BtreeWorkArea& workArea);

  // Lays out the block and opens the index file, creating it only when no file of that name
  // exists. 0 Ok; 3 the name is over 64 characters, or the file exists but cannot be opened, or it
  // cannot be created; 4 the block is too small or its parameters unsupported, the block is
  // already open, or the file is no index of this key length and order (it is closed unchanged);
  // 5 the header of a new file could not be written (the file stays open).
  BtreeStatus btreeOpen(std::string_view fileName, uint16_t keyLength, uint16_t order, uint16_t heightFactor,
                        BtreeWorkArea& workArea);
  // btreeOpen for a new file only: creates it, refused with 3 when any entry has that name (an
  // existing index is never opened), so that what the block writes lands in a file of its own.
  // The other statuses as for btreeOpen. The file is made as a temporary one (createTemporary):
  // for an index built under a name of its own, which the caller replaces or removes once closed.
  BtreeStatus btreeCreate(std::string_view fileName, uint16_t keyLength, uint16_t order,
                          uint16_t heightFactor, BtreeWorkArea& workArea);
  // 0, or -1 when no file is open in the block, the node cache could not be written out (the file
  // is closed all the same) or the system refuses the close.
  int btreeClose(BtreeWorkArea& workArea);
  // Puts the index file on stable storage, so that what the operations wrote survives a crash of
  // the machine (they have all written it before they returned, or to the node cache, which is
  // written out first). 0; 4 when no file is open in the block; 6 when the system reports a failure.
  BtreeStatus btreeFlush(BtreeWorkArea& workArea);
  // The system's error number (errno) of the last failed call on the block's index file, or of
  // the last failed open or create when no file is open in the block; 0 when not known. For
  // messages meant for people, after a status other than 0 and before the close.
  int lastError(const BtreeWorkArea& workArea) const;

  // Adds a key (padded with blanks or cut to keyLength) with its value. 0, 2 (dataValue receives
  // the stored value), 4 or 7 (descent failed, nothing changed), 6 (a read or write after the
  // descent failed; what was written stays written).
  BtreeStatus btreeInsert(std::string_view key, BtreeWorkArea& workArea, int32_t& dataValue);

  // Exact lookup. 0 with the value; 1 not stored (the position is left between keys); 4, 7.
  BtreeStatus btreeFind(std::string_view key, BtreeWorkArea& workArea, int32_t& dataValue);
  // The smallest key whose first min(n, key length, keyLength) bytes are those of `key`; an empty
  // prefix matches every key. On 0 the first keyLength bytes of `key` receive the key found.
  BtreeStatus btreeFindPrefix(uint16_t n, std::string& key, BtreeWorkArea& workArea, int32_t& dataValue);
  // Steps from the current position. On 0 the first keyLength bytes of `key` (which must hold at
  // least that many; a shorter one is lengthened) and dataValue receive the key stepped to.
  BtreeStatus btreeNext(std::string& key, BtreeWorkArea& workArea, int32_t& dataValue);
  BtreeStatus btreePrev(std::string& key, BtreeWorkArea& workArea, int32_t& dataValue);
  // The next key while it begins with the bytes remembered by the last find.
  BtreeStatus btreeNextPrefix(std::string& key, BtreeWorkArea& workArea, int32_t& dataValue);

  // Removes a key. 0 with its value; 1 not stored (or the descent failed; nothing changed);
  // 6 a read or write failed (what was written stays written); 7 the successor walk got too deep.
  BtreeStatus btreeDelete(std::string_view key, BtreeWorkArea& workArea, int32_t& dataValue);

  // Reads the 16-byte header of an index file through a read-only handle, for tools that must
  // learn K and M before opening. 0, 3 (cannot be opened) or 4 (fewer than 16 bytes).
  BtreeStatus btreeReadHeader(std::string_view fileName, dbfiles::IndexHeader& header);

 private:
  platform::FileSystem& files_;
  platform::NewFileRights newFileRights_;  // given to each index file this engine creates
  NodeCache* cache_ = nullptr;             // the node cache of one block's index, or none
  const std::byte* cacheBlock_ = nullptr;  // that block
};

}  // namespace rozudida::btree
