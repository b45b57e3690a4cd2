/*
 * Moves an index file's header between its 16 stored bytes and plain values. Decoding and encoding
 * use the same offsets (0, 4, 8, 12, 14) and must change together. Neither checks the values, so
 * callers judge them.
 */
#include "dbfiles/index_layout.h"

namespace rozudida::dbfiles {

IndexHeader decodeIndexHeader(std::span<const std::byte, kIndexHeaderSize> bytes) {
  IndexHeader header;
  header.nextNodePosition = loadU32(bytes.data());
  header.rootPosition = loadU32(bytes.data() + 4);
  header.freeListHead = loadU32(bytes.data() + 8);
  header.keyLength = loadU16(bytes.data() + 12);
  header.order = loadU16(bytes.data() + 14);
  return header;
}

void encodeIndexHeader(const IndexHeader& header, std::span<std::byte, kIndexHeaderSize> bytes) {
  storeU32(bytes.data(), header.nextNodePosition);
  storeU32(bytes.data() + 4, header.rootPosition);
  storeU32(bytes.data() + 8, header.freeListHead);
  storeU16(bytes.data() + 12, header.keyLength);
  storeU16(bytes.data() + 14, header.order);
}

}  // namespace rozudida::dbfiles
