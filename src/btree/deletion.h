// Deletion: removal of a key (an inner key is first replaced by its in-order successor, which is
// then removed from its leaf) and the repair that restores the fill of every non-root node.
//
// Roles while a node U (left with order - 1 entries) is repaired: its parent in the third buffer;
// of U and the sibling it is paired with, the left one in the second buffer and the right one in
// the current buffer. The separator is the parent entry between them (workIndex, separatorRef);
// its rightChild is the right one. The right sibling is used whenever there is one.
#pragma once

#include <cstdint>
#include <string_view>

#include "btree/node_services.h"

namespace rozudida::btree {

// btreeDelete: Ok (dataValue receives the removed value), NotFound (not stored, or the descent
// failed: nothing changed), IoError (a read or write after the descent failed; what was written
// stays written), HeightFactorTooSmall (the successor walk got too deep; nothing changed).
BtreeStatus deleteKey(const OpenIndex& index, std::string_view key, int32_t& dataValue);

}  // namespace rozudida::btree
