// Writes the seed corpus of index_fuzz into a directory: index files made by the engine (a one-
// level tree, deep trees of small orders, a file with a free list), broken variants of them, and
// scripts that build a file from nothing. Each seed is in the target's input format (see
// index_fuzz.cpp). The same build always writes the same bytes.
//
// usage: make_corpus DIRECTORY
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "btree/btree.h"
#include "memory_file_system.h"

namespace {

using rozudida::btree::BtreeEngine;
using rozudida::btree::BtreeStatus;
using rozudida::btree::BtreeWorkArea;

constexpr std::string_view kIndexName = "N-VORK.NDX";

// Operation codes of the fuzz target's script.
enum Op : uint8_t {
  kFind = 0,
  kFindPrefix = 1,
  kNext = 2,
  kPrev = 3,
  kNextPrefix = 4,
  kInsert = 5,
  kDelete = 6,
  kReopen = 7,
  kValidate = 8,
  kFindLast = 9,
};

// Flags of the set-up block.
constexpr uint8_t kFromHeader = 0, kDriverSizes = 1, kSmallSizes = 2;
constexpr uint8_t kNoFile = 0x04, kFault = 0x08, kValidateFirst = 0x10;

struct Seed {
  uint8_t flags = kFromHeader;
  uint8_t kMaterial = 0;
  uint8_t mMaterial = 0;
  uint8_t height = 9;  // height factor 10
  uint8_t faultAt = 0;
  std::string file;
  std::string script;

  std::string bytes() const {
    std::string out;
    out.push_back(static_cast<char>(flags));
    out.push_back(static_cast<char>(kMaterial));
    out.push_back(static_cast<char>(mMaterial));
    out.push_back(static_cast<char>(height));
    out.push_back(static_cast<char>(faultAt));
    out.push_back(static_cast<char>(file.size() & 0xFF));
    out.push_back(static_cast<char>((file.size() >> 8) & 0xFF));
    return out + file + script;
  }
};

// A script under construction.
class Script {
 public:
  Script& op(Op code) {
    text_.push_back(static_cast<char>(code));
    return *this;
  }
  Script& keyed(Op code, std::string_view key) {
    op(code);
    text_.push_back(static_cast<char>(key.size()));
    text_.append(key);
    return *this;
  }
  Script& prefix(uint8_t n, std::string_view key) {
    op(kFindPrefix);
    text_.push_back(static_cast<char>(n));
    text_.push_back(static_cast<char>(key.size()));
    text_.append(key);
    return *this;
  }
  Script& repeat(Op code, int times) {
    for (int i = 0; i < times; ++i) {
      op(code);
    }
    return *this;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The i-th key of a seeded series: `length` bytes drawn from a small alphabet so that prefixes
// are shared.
std::string seriesKey(uint32_t i, size_t length) {
  std::string key;
  uint32_t x = i * 2654435761u + 12345u;
  for (size_t b = 0; b < length; ++b) {
    key.push_back(static_cast<char>('A' + x % 7));
    x = x * 1103515245u + 12345u;
  }
  return key;
}

// An index file made by the engine: `count` keys of the series inserted, then every
// `deleteEvery`-th of them deleted (0: none), so that the file has a free list.
std::string buildIndex(uint16_t keyLength, uint16_t order, uint32_t count, uint32_t deleteEvery) {
  rozudida::fuzz::MemoryFileSystem files;
  BtreeEngine engine(files);
  std::vector<uint16_t> words(
      rozudida::btree::btreeWorkAreaWords(keyLength, order, rozudida::btree::kDefaultHeightFactor), 0);
  BtreeWorkArea area(words);
  if (engine.btreeOpen(kIndexName, keyLength, order, 10, area) != BtreeStatus::Ok) {
    std::fprintf(stderr, "make_corpus: open failed\n");
    return {};
  }
  for (uint32_t i = 0; i < count; ++i) {
    int32_t value = static_cast<int32_t>(i + 1);
    engine.btreeInsert(seriesKey(i, keyLength), area, value);
  }
  for (uint32_t i = 0; deleteEvery != 0 && i < count; i += deleteEvery) {
    int32_t value = 0;
    engine.btreeDelete(seriesKey(i, keyLength), area, value);
  }
  engine.btreeClose(area);
  return files.fileBytes(kIndexName);
}

void putU32(std::string& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    bytes[offset + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
}

void putU16(std::string& bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<char>(value & 0xFF);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}

// A walk over the whole file both ways, lookups, prefix walks and some changes.
std::string readingScript(size_t keyLength) {
  Script s;
  s.keyed(kFind, std::string(keyLength, '\0')).repeat(kNext, 12).op(kFindLast).repeat(kPrev, 12);
  s.keyed(kFind, seriesKey(3, keyLength)).op(kNext).op(kPrev).op(kPrev);
  s.prefix(2, seriesKey(5, keyLength)).repeat(kNextPrefix, 6);
  s.prefix(0, "").repeat(kNextPrefix, 3);
  s.keyed(kDelete, seriesKey(1, keyLength)).keyed(kDelete, seriesKey(2, keyLength));
  s.keyed(kInsert, "ZZ").keyed(kInsert, seriesKey(1, keyLength)).op(kValidate).op(kReopen);
  s.keyed(kFind, "ZZ").op(kPrev).op(kNext).op(kNext);
  return s.text();
}

// Inserts and deletes of a series, interleaved with lookups and a final walk.
std::string buildingScript(size_t keyLength, uint32_t count) {
  Script s;
  for (uint32_t i = 0; i < count; ++i) {
    s.keyed(kInsert, seriesKey(i, keyLength));
  }
  s.op(kValidate);
  for (uint32_t i = 0; i < count; i += 2) {
    s.keyed(kDelete, seriesKey(i, keyLength));
    s.keyed(kFind, seriesKey(i + 1, keyLength));
  }
  s.op(kReopen).keyed(kFind, std::string(keyLength, '\0')).repeat(kNext, 8).op(kFindLast);
  s.repeat(kPrev, 8);
  return s.text();
}

// Deletes every key of the series up to `count`, each followed by a lookup of the next, then
// checks and walks what is left.
std::string deletingScript(size_t keyLength, uint32_t count) {
  Script s;
  for (uint32_t i = 0; i < count; ++i) {
    s.keyed(kDelete, seriesKey(i, keyLength)).keyed(kFind, seriesKey(i + 1, keyLength));
  }
  s.op(kValidate).keyed(kFind, std::string(keyLength, '\0')).repeat(kNext, 8);
  return s.text();
}

bool writeSeed(const std::string& directory, const std::string& name, const Seed& seed) {
  const std::string path = directory + "/" + name;
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    std::perror(path.c_str());
    return false;
  }
  const std::string bytes = seed.bytes();
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus DIRECTORY\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = true;

  // The driver's sizes: one root split (two levels), and a file with a free list.
  const std::string twoLevels = buildIndex(12, 20, 90, 0);
  const std::string withFreeList = buildIndex(12, 20, 90, 3);
  // Small orders: deep trees, so that every borrow and merge path runs.
  const std::string deepOrder1 = buildIndex(4, 1, 40, 0);
  const std::string order2FreeList = buildIndex(3, 2, 60, 4);

  ok &= writeSeed(dir, "valid-12-20", Seed{kFromHeader, 0, 0, 9, 0, twoLevels, readingScript(12)});
  ok &= writeSeed(dir, "free-list-12-20",
                  Seed{kFromHeader | kValidateFirst, 0, 0, 9, 0, withFreeList, readingScript(12)});
  ok &= writeSeed(dir, "deep-4-1", Seed{kSmallSizes, 3, 0, 9, 0, deepOrder1, readingScript(4)});
  ok &= writeSeed(dir, "free-list-3-2",
                  Seed{kSmallSizes | kValidateFirst, 2, 1, 9, 0, order2FreeList, readingScript(3)});
  ok &= writeSeed(dir, "fault-12-20", Seed{kFromHeader | kFault, 0, 0, 9, 5, twoLevels, readingScript(12)});

  // Files built from nothing, checked against the model.
  ok &= writeSeed(dir, "build-12-20", Seed{kDriverSizes | kNoFile, 0, 0, 9, 0, {}, buildingScript(12, 100)});
  ok &= writeSeed(dir, "build-2-1", Seed{kSmallSizes | kNoFile, 1, 0, 5, 0, {}, buildingScript(2, 45)});
  ok &= writeSeed(dir, "build-5-3", Seed{kSmallSizes | kNoFile, 4, 2, 9, 0, {}, buildingScript(5, 80)});

  // Broken files.
  ok &= writeSeed(dir, "short-header",
                  Seed{kDriverSizes, 0, 0, 9, 0, twoLevels.substr(0, 15), readingScript(12)});
  ok &= writeSeed(
      dir, "cut-mid-node",
      Seed{kFromHeader | kValidateFirst, 0, 0, 9, 0, twoLevels.substr(0, 16 + 810 + 400), readingScript(12)});
  std::string bad = twoLevels;
  putU16(bad, 16 + 8, 0xFFFF);  // an entry count far beyond 2M in the first leaf
  ok &= writeSeed(dir, "huge-count", Seed{kFromHeader | kValidateFirst, 0, 0, 9, 0, bad, readingScript(12)});
  bad = twoLevels;
  putU32(bad, 16 + 4, 16);  // a leaf that names itself as its left child
  putU32(bad, 16 + 10 + 16, 826);
  ok &= writeSeed(dir, "self-child", Seed{kFromHeader | kValidateFirst, 0, 0, 9, 0, bad, readingScript(12)});
  bad = withFreeList;
  putU32(bad, 8, 16);  // a free list that starts at a node of the tree
  ok &=
      writeSeed(dir, "free-in-tree", Seed{kFromHeader | kValidateFirst, 0, 0, 9, 0, bad, readingScript(12)});
  bad = twoLevels;
  putU32(bad, 4, 826);          // the root moved to a leaf, the old root orphaned
  putU32(bad, 0, 0xFFFFFFF0u);  // and nextNodePosition near the top of the 32-bit range
  ok &= writeSeed(dir, "wild-header", Seed{kFromHeader, 0, 0, 9, 0, bad, readingScript(12)});
  bad = deepOrder1;
  putU16(bad, 12, 0xFFF0);  // K and M that no work area can hold
  putU16(bad, 14, 0x7FFF);
  ok &= writeSeed(dir, "huge-parameters", Seed{3, 0xF0, 0xFF, 9, 0, bad, readingScript(4)});
  // Nodes below order that the engine did not make: the deletion's repair meets them.
  bad = twoLevels;
  putU16(bad, 16 + 8, 2);  // the first leaf cut to two entries
  ok &= writeSeed(dir, "underfull-leaf", Seed{kFromHeader, 0, 0, 9, 0, bad, deletingScript(12, 90)});
  const std::string order2 = buildIndex(3, 2, 60, 0);
  bad = order2;
  putU16(bad, 16 + 8, 1);  // the first node, a leaf, cut to one entry
  size_t root = 0;
  for (int i = 3; i >= 0; --i) {
    root = root << 8 | static_cast<uint8_t>(order2[4 + static_cast<size_t>(i)]);
  }
  putU16(bad, root + 8, 1);  // and the root to one
  ok &= writeSeed(dir, "underfull-3-2", Seed{kSmallSizes, 2, 1, 9, 0, bad, deletingScript(3, 60)});
  return ok ? 0 : 1;
}
