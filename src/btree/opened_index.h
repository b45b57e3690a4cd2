// An existing index opened with the engine for the tools that inspect it: K and M taken from its
// header, the work area sized and owned here, every refusal told as a line for the operator, and
// the walk over its keys in key order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "btree/btree.h"
#include "btree/index_validator.h"
#include "dbfiles/index_layout.h"
#include "platform/file_system.h"

namespace rozudida::btree {

// What a status means, in words for the operator.
std::string btreeStatusText(BtreeStatus status);

// "WHAT: engine status N, MEANING".
std::string engineFailure(std::string_view what, BtreeStatus status);

// The refusals of a file that cannot be opened, "NAME: cannot open the file: REASON" (the reason
// of `error`, when not 0), and of one that holds no index, "NAME: not an index file: DETAIL".
std::string cannotOpenFile(std::string_view name, int error);
std::string notAnIndexFile(std::string_view name, std::string_view detail);

// Where the operator learns more of an index found unsound, for the end of a line.
inline constexpr std::string_view kSeeCheckAdvice = "see vorkndx check";

// An index opened with the engine, with K and M from its header, closed on destruction.
class OpenedIndex {
 public:
  OpenedIndex(platform::FileSystem& files, std::string name)
      : engine(files), files_(files), name_(std::move(name)) {}
  ~OpenedIndex();
  OpenedIndex(const OpenedIndex&) = delete;
  OpenedIndex& operator=(const OpenedIndex&) = delete;

  // Opens the index; an empty result on success, else the message for the operator.
  //
  // Nothing is ever created: the header is read first through a read-only handle, so a missing
  // file is reported rather than made by btreeOpen. The engine asks for read and write access;
  // over a read-only file system it gets a read-only handle, which serves every operation but
  // insertion and deletion. forWriting only words the refusal of a file that cannot be written.
  std::string open(uint16_t heightFactor, bool forWriting = false);

  // Closes the index; an empty result on success.
  std::string close();

  BtreeWorkArea& area() { return *area_; }
  uint16_t keyLength() const { return header_.keyLength; }
  const std::string& name() const { return name_; }

  BtreeEngine engine;

 private:
  platform::FileSystem& files_;
  std::string name_;
  dbfiles::IndexHeader header_;
  std::vector<uint16_t> words_;  // the engine's block; never moved while the index is open
  std::optional<BtreeWorkArea> area_;
};

// Keys of a walk must come strictly in order. On a corrupt file (links that lead back into a
// subtree already walked) the engine may hand back keys again; stopping at the first key out of
// order keeps such a walk from repeating keys for a practically endless time.
class WalkOrder {
 public:
  explicit WalkOrder(bool reverse) : reverse_(reverse) {}
  // Empty when `key` follows the last one; else the failure to report.
  std::string follow(const OpenedIndex& index, std::string_view key);

 private:
  bool reverse_;
  std::string last_;
};

// Every key in key order (or descending), handed to `visit`; an empty result, or the failure.
// The walk starts with a find of the lowest (highest) possible key, which may itself be stored.
template <typename Visit>
std::string walkKeys(OpenedIndex& index, bool reverse, Visit visit) {
  const uint16_t k = index.keyLength();
  std::string key(k, reverse ? '\xFF' : '\0');
  int32_t value = 0;
  WalkOrder order(reverse);
  auto failed = [&index](BtreeStatus status) { return engineFailure(index.name() + ": walk", status); };
  BtreeStatus status = index.engine.btreeFind(key, index.area(), value);
  if (status == BtreeStatus::Ok) {
    order.follow(index, key);
    visit(key, value);
  } else if (status != BtreeStatus::NotFound) {
    return failed(status);
  }
  while (true) {
    status = reverse ? index.engine.btreePrev(key, index.area(), value)
                     : index.engine.btreeNext(key, index.area(), value);
    if (status != BtreeStatus::Ok) {
      break;
    }
    const std::string_view found = std::string_view(key).substr(0, k);
    if (std::string failure = order.follow(index, found); !failure.empty()) {
      return failure;
    }
    visit(found, value);
  }
  if (status != BtreeStatus::NotFound) {
    return failed(status);
  }
  return {};
}

}  // namespace rozudida::btree
