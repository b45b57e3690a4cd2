// A structural check of an index file, independent of the engine: it reads the file through its
// own read-only handle, so it can judge files that the engine refuses to open.
//
// Every invariant of the format is checked: the header's positions and the file's length; for each
// node of the tree its position, recorded selfPosition, entry count and fill (M..2M, the root
// 1..2M), strictly ascending keys within the range its parent allows, consistent child links
// (a leaf has none, an inner node all of them) and equal leaf depth; the free list (valid links,
// no cycle, no node of the tree on it); and that every node of the file is either in the tree or
// on the free list, exactly once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dbfiles/index_layout.h"
#include "platform/file_system.h"

namespace rozudida::btree {

// Key bytes as lower-case hexadecimal, two digits a byte: how findings show keys, and so how the
// tools that print keys beside findings show them too.
std::string hexText(std::span<const std::byte> bytes);
inline std::string hexText(std::string_view bytes) { return hexText(std::as_bytes(std::span(bytes))); }

enum class FindingKind {
  Unreadable,         // the file cannot be opened or read
  NotAnIndex,         // fewer than 16 bytes, or K and M that no index can have
  ParameterMismatch,  // K or M other than the caller expected
  HeaderPosition,     // a header position that is no node position of the file
  FileTooShort,       // the file ends before nextNodePosition
  TrailingBytes,      // the file is longer than nextNodePosition (space reserved and never cut
                      // back, or a node whose header never followed)
  ChildPosition,      // a child or free-list link that is no node position of the file
  SelfPosition,       // a node that records another position than its own
  EntryCount,         // more than 2M entries
  Fill,               // a non-root node below M entries, or an empty root
  KeyOrder,           // keys of a node not strictly ascending
  KeyRange,           // a key outside the range that the node's place in the tree allows
  ChildLinks,         // a leaf with a child, or an inner node with a missing child
  LeafDepth,          // leaves at different depths
  ReachedTwice,       // a node linked from two places in the tree
  FreeListCycle,      // the free list comes back to a node already on it
  FreeNodeInTree,     // a node both on the free list and in the tree
  Orphan,             // a node neither in the tree nor on the free list
};

// One precise finding: where, what, and what was expected against what was found.
struct IndexFinding {
  FindingKind kind;
  uint32_t position;  // the node concerned (0: the header or the file as a whole)
  std::string what;
  std::string expected;
  std::string found;
};

// Figures of the file, as far as it could be read.
struct IndexShape {
  dbfiles::IndexHeader header;
  int64_t fileLength = 0;
  uint32_t nodeSize = 0;
  uint32_t nodeSlots = 0;      // nodes below nextNodePosition that the file holds
  uint64_t trailingBytes = 0;  // bytes after nextNodePosition
  uint32_t treeNodes = 0;
  uint32_t leafNodes = 0;
  uint32_t freeNodes = 0;
  uint32_t depth = 0;  // levels of the tree (0 when empty)
  uint64_t keyCount = 0;
  uint32_t minFill = 0;  // entries of the emptiest and fullest node of the tree
  uint32_t maxFill = 0;
};

struct IndexReport {
  std::vector<IndexFinding> findings;
  bool truncated = false;  // more findings existed than were kept
  IndexShape shape;

  bool sound() const { return findings.empty() && !truncated; }
  // Sound apart from findings of the given kinds (e.g. what an interrupted write leaves).
  bool soundExcept(std::initializer_list<FindingKind> allowed) const;
};

struct ValidationOptions {
  std::optional<uint16_t> keyLength;  // when set, the header must hold this K
  std::optional<uint16_t> order;      // when set, the header must hold this M
  size_t maxFindings = 200;           // findings kept; later ones only set `truncated`
};

// Checks the index file `fileName` through `files`, opened read-only and denying nothing.
IndexReport validateIndexFile(platform::FileSystem& files, std::string_view fileName,
                              const ValidationOptions& options = {});

// One line for a finding: "node 826: <kind>: <what>: expected <expected>, found <found>".
std::string describeFinding(const IndexFinding& finding);
// Its part after the kind: "<what>: expected <expected>, found <found>".
std::string findingDetail(const IndexFinding& finding);
// The name of a finding kind, for reports.
std::string_view findingKindName(FindingKind kind);

}  // namespace rozudida::btree
