#include "btree/key_search.h"

#include <algorithm>

namespace rozudida::btree {

void prepareKey(const OpenIndex& index, std::string_view key, KeyMode mode, uint16_t n) {
  const WorkAreaView& area = index.area;
  const size_t keyLength = area.keyLength();
  size_t copied = std::min(key.size(), keyLength);
  std::byte* buffer = area.keyBuffer();
  if (mode == KeyMode::Exact) {
    std::memset(buffer, ' ', keyLength);
  } else {
    std::memset(buffer, 0, keyLength);
    copied = std::min<size_t>(copied, n);
  }
  std::memcpy(buffer, key.data(), copied);
  area.setMatchLength(static_cast<uint16_t>(copied));
}

NodeSearch searchNode(const OpenIndex& index) {
  const WorkAreaView& area = index.area;
  const size_t keyLength = area.keyLength();
  const size_t entrySize = dbfiles::indexEntrySize(keyLength);
  const std::byte* key = area.keyBuffer();
  const std::byte* entries = area.currentNode().entryAddress(0);
  auto compare = [&](int i) {
    return compareKeyBytes(key, entries + static_cast<size_t>(i) * entrySize, keyLength);
  };
  int low = 0;
  int high = static_cast<int>(area.currentNode().entryCount()) - 1;
  NodeSearch result{false, -1};
  if (high >= 0) {
    // The equality tests with the last and the first entry also tell a key above the last or
    // below the first: the binary search would end there with the same result and the same
    // bounds, so it is skipped. The driver's keys arrive ascending, so nearly every search in
    // the index pass ends at the first test.
    const int againstLast = compare(high);
    const int againstFirst = againstLast > 0 ? 1 : compare(0);
    if (againstLast == 0) {
      result = {true, high};
    } else if (againstLast > 0) {
      result = {false, high};
      low = high + 1;
    } else if (againstFirst == 0) {
      result = {true, 0};
    } else if (againstFirst < 0) {
      result = {false, -1};
      high = -1;
    } else {
      while (true) {
        if (high < low) {
          result = {false, high};
          break;
        }
        const int middle = (low + high) / 2;
        const int order = compare(middle);
        if (order == 0) {
          result = {true, middle};
          break;
        }
        if (order < 0) {
          high = middle - 1;
        } else {
          low = middle + 1;
        }
      }
    }
  }
  area.setU16(field::kSearchLow, static_cast<uint16_t>(low));
  area.setU16(field::kSearchHigh, static_cast<uint16_t>(high));
  return result;
}

BtreeStatus locateKey(const OpenIndex& index, std::string_view key, KeyMode mode, uint16_t n,
                      uint32_t& dataValue) {
  const WorkAreaView& area = index.area;
  prepareKey(index, key, mode, n);
  area.setPathDepth(0);
  const int heightFactor = area.heightFactor();
  uint32_t position = area.rootPosition();
  while (position != 0) {
    area.setNodePosition(position);
    if (!readNode(index)) {
      return BtreeStatus::InvalidFileOrWorkArea;
    }
    const int depth = area.pathDepth() + 1;
    area.setPathDepth(depth);
    if (depth >= heightFactor) {
      return BtreeStatus::HeightFactorTooSmall;
    }
    const NodeSearch search = searchNode(index);
    area.setStep(depth, position, search.index);
    const dbfiles::IndexNode node = area.currentNode();
    if (search.found) {
      dataValue = node.entry(search.index).dataValue();
      return BtreeStatus::Ok;
    }
    position = node.child(search.index);
  }
  return BtreeStatus::NotFound;
}

}  // namespace rozudida::btree
