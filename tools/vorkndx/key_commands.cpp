// list, find and prefix: keys read through the engine's own walks and searches.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "btree/index_validator.h"
#include "btree/opened_index.h"
#include "dbfiles/data_record.h"
#include "vorkndx/command.h"
#include "vorkndx/key_lines.h"

namespace rozudida::vorkndx {

using btree::BtreeStatus;
using btree::engineFailure;
using btree::hexText;
using btree::OpenedIndex;
using btree::walkKeys;
using btree::WalkOrder;

namespace {

// The one key `key`, padded or cut to the key length.
int findKey(platform::FileSystem& files, const Options& options, const std::string& key) {
  OpenedIndex index(files, options.words[1]);
  if (const std::string failure = index.open(options.heightFactor); !failure.empty()) {
    return fileError(failure);
  }
  int32_t value = 0;
  const BtreeStatus status = index.engine.btreeFind(key, index.area(), value);
  if (status != BtreeStatus::Ok && status != BtreeStatus::NotFound) {
    return fileError(engineFailure(index.name() + ": find", status));
  }
  // The stored form of the key: padded with blanks or cut to the key length.
  std::string stored = key;
  stored.resize(index.keyLength(), ' ');
  if (status == BtreeStatus::Ok) {
    printKey(stored, value);
  } else {
    printError(index.name() + ": no key " + hexText(stored));
  }
  if (const std::string failure = index.close(); !failure.empty()) {
    return fileError(failure);
  }
  return status == BtreeStatus::Ok ? kExitOk : kExitNotFound;
}

// Every stored key that begins with `prefix` (cut to the key length), in key order, handed to
// `visit`; an empty result, or the failure to report.
template <typename Visit>
std::string walkPrefix(OpenedIndex& index, const std::string& prefix, Visit visit) {
  const uint16_t k = index.keyLength();
  const auto n = static_cast<uint16_t>(std::min<size_t>(prefix.size(), k));
  // The output argument must hold keyLength bytes; the prefix is its first n.
  std::string key = prefix;
  key.resize(std::max<size_t>(key.size(), k), '\0');
  int32_t value = 0;
  WalkOrder order(false);
  BtreeStatus status = index.engine.btreeFindPrefix(n, key, index.area(), value);
  while (status == BtreeStatus::Ok) {
    const std::string_view stored = std::string_view(key).substr(0, k);
    if (std::string failure = order.follow(index, stored); !failure.empty()) {
      return failure;
    }
    visit(stored, value);
    status = index.engine.btreeNextPrefix(key, index.area(), value);
  }
  if (status != BtreeStatus::NotFound) {
    return engineFailure(index.name() + ": prefix", status);
  }
  return {};
}

// prefix INDEX KEY, and find --text INDEX TEXT: the keys of every record whose key text trims to
// TEXT, whatever their record number.
int keysWithPrefix(platform::FileSystem& files, const Options& options, const std::string& prefix) {
  OpenedIndex index(files, options.words[1]);
  if (const std::string failure = index.open(options.heightFactor); !failure.empty()) {
    return fileError(failure);
  }
  const std::string_view text = rozudida::dbfiles::trimBlanksTabsAndZeros(prefix);
  uint64_t found = 0;
  const std::string walked =
      walkPrefix(index, options.text ? std::string(text) : prefix, [&](std::string_view key, int32_t value) {
        if (!options.text || rozudida::dbfiles::isIndexKeyOf(key, text)) {
          printKey(key, value);
          ++found;
        }
      });
  if (!walked.empty()) {
    std::fflush(stdout);
    return fileError(walked);
  }
  if (found == 0 && options.text) {
    printError(index.name() + ": no key of key text \"" + shownText(text) + "\"");
  } else if (found == 0) {
    printError(index.name() + ": no key begins with " +
               hexText(std::string_view(prefix).substr(0, index.keyLength())));
  }
  if (const std::string failure = index.close(); !failure.empty()) {
    return fileError(failure);
  }
  return found != 0 ? kExitOk : kExitNotFound;
}

}  // namespace

int runList(platform::FileSystem& files, const Options& options) {
  OpenedIndex index(files, options.words[1]);
  if (const std::string failure = index.open(options.heightFactor); !failure.empty()) {
    return fileError(failure);
  }
  const std::string walked =
      walkKeys(index, options.reverse, [](std::string_view key, int32_t value) { printKey(key, value); });
  if (!walked.empty()) {
    return fileError(walked);
  }
  if (const std::string failure = index.close(); !failure.empty()) {
    return fileError(failure);
  }
  return kExitOk;
}

int runFind(platform::FileSystem& files, const Options& options) {
  return options.text ? keysWithPrefix(files, options, options.keys[0])
                      : findKey(files, options, options.keys[0]);
}

int runPrefix(platform::FileSystem& files, const Options& options) {
  return keysWithPrefix(files, options, options.keys[0]);
}

}  // namespace rozudida::vorkndx
