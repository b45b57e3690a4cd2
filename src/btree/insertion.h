// Insertion: the pending entry placed into a node, the split of a full node, and the climb from
// the leaf to the root that splits full nodes on the way.
//
// The pending entry is the one waiting to be placed into the current level: its key in keyBuffer,
// its value in pendingData, its right child in pendingRight (0 at leaf level). pendingLeft holds
// the position that kept the lower half of the last split (the left child of a new root).
#pragma once

#include <cstdint>
#include <string_view>

#include "btree/node_services.h"

namespace rozudida::btree {

// Places the pending entry into the current node (which has room) at its place in key order and
// sets nodeDirty.
void insertEntry(const OpenIndex& index);

// Splits the full current node read from nodePosition around the pending entry: the lowest order
// keys stay at nodePosition, the highest order go to a new node, the middle one becomes the
// pending entry for the level above. Writes the lower half, the upper half, then the header.
// `pendingWentUp`, when given, tells whether the pending key joined the upper half (then the upper
// half's last key is not below it).
bool splitNode(const OpenIndex& index, bool* pendingWentUp = nullptr);

// btreeInsert: Ok, KeyExists (dataValue receives the stored value), InvalidFileOrWorkArea or
// HeightFactorTooSmall from the descent (nothing changed), IoError after it.
BtreeStatus insertKey(const OpenIndex& index, std::string_view key, int32_t& dataValue);

}  // namespace rozudida::btree
