// Moving the position of an open index one key in key order, and the read-side operations built
// on it.
//
// A position is the path stack: one step per level from the root, each a node and an entry index
// (-1 = before entry 0). It is "on a key" when the top step names an entry of its node, "between
// keys" after an unsuccessful find (the top step is the leaf where the key would be, its index the
// largest key below it, and lastFindMissed is set), and "none" when pathDepth is 0.
//
// Two choices of this engine:
// - An empty prefix (n = 0, or an empty key) matches every key: zero leading bytes are shared by
//   all keys, so btreeFindPrefix gives the smallest key and btreeNextPrefix every following one.
//   Reporting a mismatch for a comparison of no bytes would make the empty prefix match nothing,
//   which no caller can want.
// - Every operation that moves the position clears lastFindMissed (btreeNext, btreeNextPrefix and
//   btreeFindPrefix as well as btreePrev), so it only ever describes the position left by the
//   last btreeFind. Otherwise a btreePrev after "failed find, btreeNext" would return the key
//   btreeNext just gave instead of the one before it. btreeInsert and btreeDelete leave it alone:
//   they leave no position in key order, and a find must follow them anyway.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "btree/node_services.h"

namespace rozudida::btree {

// In-order successor. Ok (the top step names the entry, its node in the current buffer),
// NotFound (no further key; the path is empty), IoError, HeightFactorTooSmall.
BtreeStatus stepNext(const OpenIndex& index);
// In-order predecessor; same results. Consults and clears lastFindMissed; sets passedStart while
// it climbs out of a subtree.
BtreeStatus stepPrev(const OpenIndex& index);

BtreeStatus findKey(const OpenIndex& index, std::string_view key, int32_t& dataValue);
BtreeStatus findPrefix(const OpenIndex& index, uint16_t n, std::string& key, int32_t& dataValue);
BtreeStatus nextKey(const OpenIndex& index, std::string& key, int32_t& dataValue);
BtreeStatus prevKey(const OpenIndex& index, std::string& key, int32_t& dataValue);
BtreeStatus nextPrefix(const OpenIndex& index, std::string& key, int32_t& dataValue);

}  // namespace rozudida::btree
