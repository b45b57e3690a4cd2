// stats INDEX: the header's fields and the tree's shape.
#include <cstdint>
#include <cstdio>
#include <string>

#include "btree/index_check.h"
#include "btree/index_validator.h"
#include "vorkndx/command.h"

namespace rozudida::vorkndx {

using btree::unusableIndexFile;

// Every figure comes from the one report of validateIndexFile; no node is read here. A file
// refused by unusableIndexFile prints no figures, while one that merely has findings prints them
// all and still ends with kExitOk.
int runStats(platform::FileSystem& files, const Options& options) {
  const std::string& indexName = options.words[1];
  const rozudida::btree::IndexReport report = rozudida::btree::validateIndexFile(files, indexName);
  if (const std::string refusal = unusableIndexFile(report, files, indexName); !refusal.empty()) {
    return fileError(refusal);
  }
  const rozudida::btree::IndexShape& s = report.shape;
  // A node counts as 2 * order entry slots: 3 tree nodes of order 10 make 60. The first factor is
  // widened so that the product is worked out in 64 bits.
  const uint64_t slots = uint64_t{s.treeNodes} * 2 * s.header.order;
  std::printf("file               %s\n", indexName.c_str());
  std::printf("length             %lld\n", static_cast<long long>(s.fileLength));
  std::printf("nextNodePosition   %u\n", s.header.nextNodePosition);
  std::printf("rootPosition       %u\n", s.header.rootPosition);
  std::printf("freeListHead       %u\n", s.header.freeListHead);
  std::printf("keyLength          %u\n", s.header.keyLength);
  std::printf("order              %u\n", s.header.order);
  std::printf("nodeSize           %u\n", s.nodeSize);
  std::printf("depth              %u\n", s.depth);
  std::printf("nodes              %u (%u in the tree, %u leaves, %u free)\n", s.nodeSlots, s.treeNodes,
              s.leafNodes, s.freeNodes);
  std::printf("free list          %u\n", s.freeNodes);
  std::printf("keys               %llu\n", static_cast<unsigned long long>(s.keyCount));
  // Without tree nodes slots is 0, and the percentage would divide by it. Otherwise 45 keys in 60
  // slots show as 75.0%.
  if (s.treeNodes == 0) {
    std::printf("fill               empty tree\n");
  } else {
    std::printf(
        "fill               %.1f%% (%llu of %llu entry slots; %u to %u entries a node, "
        "the root included)\n",
        100.0 * static_cast<double>(s.keyCount) / static_cast<double>(slots),
        static_cast<unsigned long long>(s.keyCount), static_cast<unsigned long long>(slots), s.minFill,
        s.maxFill);
  }
  // The advice follows the count only when it is not 0; the exit code stays the same either way.
  const std::string advice = report.findings.empty() ? "" : " (" + std::string(btree::kSeeCheckAdvice) + ")";
  std::printf("findings           %zu%s\n", report.findings.size(), advice.c_str());
  return kExitOk;
}

}  // namespace rozudida::vorkndx
