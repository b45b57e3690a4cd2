#include "btree/index_validator.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "btree/work_area.h"

namespace rozudida::btree {

using dbfiles::IndexNode;

std::string hexText(std::span<const std::byte> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::byte b : bytes) {
    const auto value = static_cast<uint8_t>(b);
    text.push_back(kDigits[value >> 4]);
    text.push_back(kDigits[value & 15]);
  }
  return text;
}

namespace {

int compareBytes(std::span<const std::byte> a, std::span<const std::byte> b) {
  return std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
}

enum class SlotState : uint8_t { Unseen, InTree, OnFreeList };

// A node of the tree still to be checked, with the open range its keys must lie in.
struct Pending {
  uint32_t position;
  uint32_t parent;                   // 0 for the root
  int viaEntry;                      // parent's entry that leads here (-1: leftChild)
  uint32_t depth;                    // 1 for the root
  std::optional<std::string> lower;  // none at the left edge of the tree
  std::optional<std::string> upper;  // none at the right edge
};

class Validator {
 public:
  Validator(platform::FileSystem& files, const ValidationOptions& options)
      : files_(files), options_(options) {}

  IndexReport run(std::string_view fileName) {
    handle_ = files_.open(fileName, platform::open_mode::kRead | platform::open_mode::kShareDenyNone);
    if (handle_ == platform::kNoFile) {
      add(FindingKind::Unreadable, 0, "the file cannot be opened for reading", "a readable file",
          "open refused");
      return std::move(report_);
    }
    if (checkHeader()) {
      checkTree();
      checkFreeList();
      checkEveryNodeAccounted();
    }
    files_.close(handle_);
    return std::move(report_);
  }

 private:
  void add(FindingKind kind, uint32_t position, std::string what, std::string expected, std::string found) {
    if (report_.findings.size() >= options_.maxFindings) {
      report_.truncated = true;
      return;
    }
    report_.findings.push_back(
        IndexFinding{kind, position, std::move(what), std::move(expected), std::move(found)});
  }
  // A position field that holds neither 0 nor a node's position.
  void addBadPosition(FindingKind kind, uint32_t position, std::string what, uint32_t found) {
    add(kind, position, std::move(what), "0 or a node position", std::to_string(found));
  }
  // A node whose bytes cannot be read whole.
  void addUnreadNode(uint32_t position) {
    add(FindingKind::FileTooShort, position, "node", std::to_string(nodeSize_) + " bytes", "a failed read");
  }

  bool readAt(uint32_t position, std::span<std::byte> into) {
    return files_.seek(handle_, position) && files_.read(handle_, into) == static_cast<int32_t>(into.size());
  }

  // A position that names a node this file holds.
  bool isNode(uint32_t position) const { return dbfiles::isIndexNodePosition(position, nodeSize_, limit_); }
  uint32_t slotOf(uint32_t position) const { return (position - dbfiles::kFirstNodePosition) / nodeSize_; }

  bool trailingBytesAreZero(uint64_t from, uint64_t to) {
    std::vector<std::byte> chunk(64 * 1024);
    for (uint64_t at = from; at < to && at <= UINT32_MAX;) {
      const size_t size = static_cast<size_t>(std::min<uint64_t>(chunk.size(), to - at));
      if (!readAt(static_cast<uint32_t>(at), std::span(chunk.data(), size))) {
        return false;
      }
      if (std::any_of(chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(size),
                      [](std::byte b) { return b != std::byte{0}; })) {
        return false;
      }
      at += size;
    }
    return true;
  }

  bool checkHeader() {
    IndexShape& shape = report_.shape;
    shape.fileLength = files_.length(handle_);
    std::byte bytes[dbfiles::kIndexHeaderSize];
    if (!readAt(0, bytes)) {
      add(FindingKind::NotAnIndex, 0, "header", "16 bytes",
          std::to_string(std::max<int64_t>(shape.fileLength, 0)) + " bytes");
      return false;
    }
    const dbfiles::IndexHeader header = dbfiles::decodeIndexHeader(bytes);
    shape.header = header;
    keyLength_ = header.keyLength;
    order_ = header.order;
    if (options_.keyLength && *options_.keyLength != keyLength_) {
      add(FindingKind::ParameterMismatch, 0, "keyLength", std::to_string(*options_.keyLength),
          std::to_string(keyLength_));
    }
    if (options_.order && *options_.order != order_) {
      add(FindingKind::ParameterMismatch, 0, "order", std::to_string(*options_.order),
          std::to_string(order_));
    }
    // The engine's work area must hold four nodes, the control block and the key.
    if (!workAreaFits(keyLength_, order_, 0)) {
      add(FindingKind::NotAnIndex, 0, "keyLength and order", "a node size an index can have",
          "K " + std::to_string(keyLength_) + ", M " + std::to_string(order_));
      return false;
    }
    nodeSize_ = dbfiles::indexNodeSize(keyLength_, order_);
    shape.nodeSize = nodeSize_;
    const uint32_t next = header.nextNodePosition;
    limit_ = next;
    if (next < dbfiles::kFirstNodePosition || (next - dbfiles::kFirstNodePosition) % nodeSize_ != 0) {
      add(FindingKind::HeaderPosition, 0, "nextNodePosition", "16 + j * " + std::to_string(nodeSize_),
          std::to_string(next));
      // Judge the nodes the file does hold.
      const uint64_t held = shape.fileLength > 16 ? (shape.fileLength - 16) / nodeSize_ : 0;
      limit_ = static_cast<uint32_t>(std::min<uint64_t>(16 + held * nodeSize_, UINT32_MAX));
    }
    if (shape.fileLength >= 0 && static_cast<uint64_t>(shape.fileLength) < limit_) {
      add(FindingKind::FileTooShort, 0, "file length", "at least " + std::to_string(limit_),
          std::to_string(shape.fileLength));
      const uint64_t held = shape.fileLength > 16 ? (shape.fileLength - 16) / nodeSize_ : 0;
      limit_ = static_cast<uint32_t>(16 + held * nodeSize_);
    } else if (shape.fileLength > static_cast<int64_t>(next) && next >= dbfiles::kFirstNodePosition) {
      // The length is what the header says whenever the header is written. Zero bytes after the
      // last node are space reserved ahead and never given back (a writer killed, or a host that
      // grows the visible length); anything else in the first node's worth of them is a node
      // written whose header never followed. Either way the file is not what its header says.
      shape.trailingBytes = static_cast<uint64_t>(shape.fileLength) - next;
      const uint64_t end =
          std::min<uint64_t>(static_cast<uint64_t>(shape.fileLength), uint64_t{next} + nodeSize_);
      add(FindingKind::TrailingBytes, 0,
          trailingBytesAreZero(next, end) ? "file length (zero bytes after the last node)"
                                          : "file length (a node after the last one counted)",
          std::to_string(next), std::to_string(shape.fileLength));
    }
    shape.nodeSlots = (limit_ - dbfiles::kFirstNodePosition) / nodeSize_;
    slots_.assign(shape.nodeSlots, SlotState::Unseen);
    if (header.rootPosition != 0 && !isNode(header.rootPosition)) {
      addBadPosition(FindingKind::HeaderPosition, 0, "rootPosition", header.rootPosition);
    }
    if (header.freeListHead != 0 && !isNode(header.freeListHead)) {
      addBadPosition(FindingKind::HeaderPosition, 0, "freeListHead", header.freeListHead);
    }
    return true;
  }

  // Walks the tree from the root, depth first and left to right, checking each node in turn.
  void checkTree() {
    const uint32_t root = report_.shape.header.rootPosition;
    if (root == 0 || !isNode(root)) {
      return;
    }
    std::vector<std::byte> buffer(nodeSize_);
    std::vector<Pending> pending;
    pending.push_back(Pending{root, 0, -1, 1, std::nullopt, std::nullopt});
    std::optional<uint32_t> leafDepth;
    while (!pending.empty()) {
      Pending at = std::move(pending.back());
      pending.pop_back();
      if (!enterNode(at, buffer)) {
        continue;
      }
      const IndexNode node(buffer.data(), keyLength_);
      if (!checkEntryCount(at, node)) {
        continue;  // its entries cannot be trusted
      }
      checkKeys(at, node);
      if (checkChildLinks(at, node, leafDepth)) {
        queueChildren(at, node, pending);
      }
    }
  }

  // The link to the node names a node of the file that the walk has not reached yet, and the node
  // can be read into `buffer`. False when the walk goes no further here.
  bool enterNode(const Pending& at, std::span<std::byte> buffer) {
    if (!isNode(at.position)) {
      add(FindingKind::ChildPosition, at.parent,
          at.viaEntry < 0 ? "leftChild" : "rightChild of entry " + std::to_string(at.viaEntry),
          "a node position below " + std::to_string(limit_), std::to_string(at.position));
      return false;
    }
    SlotState& state = slots_[slotOf(at.position)];
    if (state == SlotState::InTree) {
      add(FindingKind::ReachedTwice, at.position, "node linked again from node " + std::to_string(at.parent),
          "one link", "a second link");
      return false;
    }
    state = SlotState::InTree;
    if (!readAt(at.position, buffer)) {
      addUnreadNode(at.position);
      return false;
    }
    ++report_.shape.treeNodes;
    return true;
  }

  // The node's recorded position, its entry count and fill, and the shape's figures. False when
  // the count is beyond any node's, so that its entries cannot be trusted.
  bool checkEntryCount(const Pending& at, const IndexNode& node) {
    IndexShape& shape = report_.shape;
    if (node.selfPosition() != at.position) {
      add(FindingKind::SelfPosition, at.position, "selfPosition", std::to_string(at.position),
          std::to_string(node.selfPosition()));
    }
    const uint32_t count = node.entryCount();
    if (count > 2u * order_) {
      add(FindingKind::EntryCount, at.position, "entryCount", "at most " + std::to_string(2 * order_),
          std::to_string(count));
      return false;
    }
    const bool isRoot = at.parent == 0;
    if ((isRoot && count == 0) || (!isRoot && count < order_)) {
      add(FindingKind::Fill, at.position, "entryCount",
          isRoot ? "1 to " + std::to_string(2 * order_)
                 : std::to_string(order_) + " to " + std::to_string(2 * order_),
          std::to_string(count));
    }
    shape.keyCount += count;
    shape.minFill = shape.treeNodes == 1 ? count : std::min(shape.minFill, count);
    shape.maxFill = std::max(shape.maxFill, count);
    shape.depth = std::max(shape.depth, at.depth);
    return true;
  }

  std::span<const std::byte> keyOf(const IndexNode& node, uint32_t i) const {
    return std::span<const std::byte>(node.entry(static_cast<int>(i)).key(), keyLength_);
  }

  // Keys strictly ascending within the node and inside the range its place in the tree allows.
  void checkKeys(const Pending& at, const IndexNode& node) {
    const uint32_t count = node.entryCount();
    for (uint32_t i = 0; i < count; ++i) {
      const auto key = keyOf(node, i);
      auto misplaced = [&](FindingKind kind, std::string expected) {
        add(kind, at.position, "key of entry " + std::to_string(i), std::move(expected), hexText(key));
      };
      if (i > 0 && compareBytes(keyOf(node, i - 1), key) >= 0) {
        misplaced(FindingKind::KeyOrder, "above " + hexText(keyOf(node, i - 1)));
      }
      if (at.lower && compareBytes(std::as_bytes(std::span(*at.lower)), key) >= 0) {
        misplaced(FindingKind::KeyRange, "above " + hexText(std::as_bytes(std::span(*at.lower))));
      }
      if (at.upper && compareBytes(key, std::as_bytes(std::span(*at.upper))) >= 0) {
        misplaced(FindingKind::KeyRange, "below " + hexText(std::as_bytes(std::span(*at.upper))));
      }
    }
  }

  // A leaf has no child links and all leaves lie at one depth; an inner node has every child.
  // True for an inner node, whose children the walk goes on to.
  bool checkChildLinks(const Pending& at, const IndexNode& node, std::optional<uint32_t>& leafDepth) {
    const uint32_t count = node.entryCount();
    const bool leaf = node.leftChild() == 0;
    uint32_t wrongLinks = 0;
    for (uint32_t i = 0; i < count; ++i) {
      if ((node.entry(static_cast<int>(i)).rightChild() == 0) != leaf) {
        ++wrongLinks;
      }
    }
    if (wrongLinks != 0) {
      add(FindingKind::ChildLinks, at.position,
          leaf ? "leaf with child links" : "inner node with missing children",
          leaf ? "no rightChild" : "every rightChild set",
          std::to_string(wrongLinks) + " of " + std::to_string(count) + " entries");
    }
    if (!leaf) {
      return true;
    }
    ++report_.shape.leafNodes;
    if (!leafDepth) {
      leafDepth = at.depth;
    } else if (*leafDepth != at.depth) {
      add(FindingKind::LeafDepth, at.position, "leaf depth", std::to_string(*leafDepth),
          std::to_string(at.depth));
    }
    return false;
  }

  // The node's children, each with the key range the entries beside its link allow; pushed in
  // reverse so that the walk goes left to right.
  void queueChildren(const Pending& at, const IndexNode& node, std::vector<Pending>& pending) const {
    const uint32_t count = node.entryCount();
    auto asText = [&](uint32_t i) {
      const auto key = keyOf(node, i);
      return std::string(reinterpret_cast<const char*>(key.data()), key.size());
    };
    for (int i = static_cast<int>(count) - 1; i >= -1; --i) {
      const uint32_t child = node.child(i);
      if (child == 0) {
        continue;  // counted as a wrong link
      }
      pending.push_back(Pending{
          child, at.position, i, at.depth + 1,
          i < 0 ? at.lower : std::optional<std::string>(asText(static_cast<uint32_t>(i))),
          i + 1 < static_cast<int>(count) ? std::optional<std::string>(asText(static_cast<uint32_t>(i + 1)))
                                          : at.upper});
    }
  }

  void checkFreeList() {
    std::vector<std::byte> buffer(nodeSize_);
    uint32_t position = report_.shape.header.freeListHead;
    uint32_t from = 0;  // 0: the header
    while (position != 0) {
      if (!isNode(position)) {
        if (from != 0) {
          addBadPosition(FindingKind::ChildPosition, from, "free-list link", position);
        }
        return;  // a bad head is reported with the header
      }
      SlotState& state = slots_[slotOf(position)];
      if (state == SlotState::OnFreeList) {
        add(FindingKind::FreeListCycle, from, "free-list link", "a node not yet on the list",
            std::to_string(position));
        return;
      }
      if (state == SlotState::InTree) {
        add(FindingKind::FreeNodeInTree, position, "free-list node", "a released node", "a node of the tree");
        return;
      }
      state = SlotState::OnFreeList;
      ++report_.shape.freeNodes;
      if (!readAt(position, buffer)) {
        addUnreadNode(position);
        return;
      }
      const IndexNode node(buffer.data(), keyLength_);
      if (node.selfPosition() != position) {
        add(FindingKind::SelfPosition, position, "selfPosition of a released node", std::to_string(position),
            std::to_string(node.selfPosition()));
      }
      from = position;
      position = node.leftChild();
    }
  }

  void checkEveryNodeAccounted() {
    for (uint32_t slot = 0; slot < slots_.size(); ++slot) {
      if (slots_[slot] == SlotState::Unseen) {
        add(FindingKind::Orphan, static_cast<uint32_t>(dbfiles::indexNodePosition(slot, nodeSize_)), "node",
            "in the tree or on the free list", "in neither");
      }
    }
  }

  platform::FileSystem& files_;
  const ValidationOptions& options_;
  platform::FileHandle handle_ = platform::kNoFile;
  IndexReport report_;
  uint16_t keyLength_ = 0;
  uint16_t order_ = 0;
  uint32_t nodeSize_ = 0;
  uint32_t limit_ = 0;  // nodes lie below this position (nextNodePosition, or less when cut short)
  std::vector<SlotState> slots_;
};

}  // namespace

bool IndexReport::soundExcept(std::initializer_list<FindingKind> allowed) const {
  return !truncated && std::all_of(findings.begin(), findings.end(), [&](const IndexFinding& f) {
    return std::find(allowed.begin(), allowed.end(), f.kind) != allowed.end();
  });
}

IndexReport validateIndexFile(platform::FileSystem& files, std::string_view fileName,
                              const ValidationOptions& options) {
  return Validator(files, options).run(fileName);
}

std::string_view findingKindName(FindingKind kind) {
  switch (kind) {
    case FindingKind::Unreadable: return "unreadable";
    case FindingKind::NotAnIndex: return "not an index";
    case FindingKind::ParameterMismatch: return "parameter mismatch";
    case FindingKind::HeaderPosition: return "header position";
    case FindingKind::FileTooShort: return "file too short";
    case FindingKind::TrailingBytes: return "trailing bytes";
    case FindingKind::ChildPosition: return "child position";
    case FindingKind::SelfPosition: return "self position";
    case FindingKind::EntryCount: return "entry count";
    case FindingKind::Fill: return "fill";
    case FindingKind::KeyOrder: return "key order";
    case FindingKind::KeyRange: return "key range";
    case FindingKind::ChildLinks: return "child links";
    case FindingKind::LeafDepth: return "leaf depth";
    case FindingKind::ReachedTwice: return "reached twice";
    case FindingKind::FreeListCycle: return "free-list cycle";
    case FindingKind::FreeNodeInTree: return "free node in tree";
    case FindingKind::Orphan: return "orphan";
  }
  return "unknown";
}

std::string describeFinding(const IndexFinding& finding) {
  std::string line =
      finding.position == 0 ? std::string("header") : "node " + std::to_string(finding.position);
  line += ": ";
  line += findingKindName(finding.kind);
  line += ": ";
  line += findingDetail(finding);
  return line;
}

std::string findingDetail(const IndexFinding& finding) {
  return finding.what + ": expected " + finding.expected + ", found " + finding.found;
}

}  // namespace rozudida::btree
