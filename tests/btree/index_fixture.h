// Shared scaffolding of the engine tests: a scratch directory, the host file system behind a
// fault-injecting decorator, one engine and a work area of the driver's shape.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "btree/btree_internal.h"
#include "btree/index_validator.h"
#include "faulty_file_system.h"
#include "host/host_file_system.h"
#include "temp_dir.h"

namespace rozudida::btree::testing {

using rozudida::testing::FaultyFileSystem;
using rozudida::testing::FileOp;
using rozudida::testing::TempDir;

// A block of btreeWorkAreaWords zero-filled words, as the driver allocates it.
struct WorkAreaBlock {
  WorkAreaBlock(uint16_t keyLength, uint16_t order, uint16_t heightFactor)
      : words(btreeWorkAreaWords(keyLength, order, heightFactor), 0), area(words) {}
  std::vector<uint16_t> words;
  BtreeWorkArea area;
};

class IndexTest : public ::testing::Test {
 protected:
  static constexpr const char* kName = "N-VORK.NDX";

  // Opens (creates) kName with these parameters; fails the test on any status but 0.
  void openIndex(uint16_t keyLength = 12, uint16_t order = 20, uint16_t heightFactor = 10) {
    block_ = std::make_unique<WorkAreaBlock>(keyLength, order, heightFactor);
    ASSERT_EQ(engine.btreeOpen(kName, keyLength, order, heightFactor, block_->area), BtreeStatus::Ok);
  }
  // Closes and opens again with the parameters the file holds, as a new run would.
  void reopen(uint16_t heightFactor = 10) {
    const dbfiles::IndexHeader header = area().headerCopy();
    ASSERT_EQ(engine.btreeClose(area()), 0);
    openIndex(header.keyLength, header.order, heightFactor);
  }
  // Closes the index, replaces the file's bytes and opens it again (never change a file under
  // an open handle: a mapping of a file cut short faults).
  void replaceFile(const std::string& bytes, uint16_t heightFactor = 10) {
    const dbfiles::IndexHeader header = area().headerCopy();
    ASSERT_EQ(engine.btreeClose(area()), 0);
    dir.write(kName, bytes);
    openIndex(header.keyLength, header.order, heightFactor);
  }
  BtreeWorkArea& area() { return block_->area; }
  WorkAreaView view() { return WorkAreaView(area()); }
  OpenIndex openIndexView() { return OpenIndex{faulty, view()}; }

  BtreeStatus insert(std::string_view key, int32_t value) { return engine.btreeInsert(key, area(), value); }
  // The structural findings of the file, as text, empty when sound.
  std::string findings(std::initializer_list<FindingKind> allowed = {}) {
    const IndexReport report = validateIndexFile(host, kName);
    std::string text;
    for (const IndexFinding& finding : report.findings) {
      if (std::find(allowed.begin(), allowed.end(), finding.kind) == allowed.end()) {
        text += describeFinding(finding) + "\n";
      }
    }
    return text;
  }
  // Every key of the index in key order, walked from the start with find and next.
  std::map<std::string, int32_t> walkForward() {
    std::map<std::string, int32_t> keys;
    const uint16_t keyLength = area().headerCopy().keyLength;
    int32_t value = 0;
    std::string key(keyLength, '\0');
    std::string last;
    if (engine.btreeFind(std::string(keyLength, '\0'), area(), value) == BtreeStatus::Ok) {
      last = std::string(keyLength, '\0');  // the smallest possible key is stored
      keys[last] = value;
    }
    while (engine.btreeNext(key, area(), value) == BtreeStatus::Ok) {
      EXPECT_TRUE(keys.empty() || last < key) << "walk out of order";
      last = key;
      keys[key] = value;
    }
    return keys;
  }
  // The file's bytes up to its logical end: while the index is open the host may hold disk
  // space reserved beyond it, which close cuts back.
  std::string fileBytes() {
    std::string bytes = dir.read(kName);
    if (block_ && area().isOpen()) {
      const int64_t length = host.length(view().fileHandle());
      if (length >= 0 && static_cast<size_t>(length) < bytes.size()) {
        bytes.resize(static_cast<size_t>(length));
      }
    }
    return bytes;
  }

  TempDir dir;
  platform::HostFileSystem host{dir.path()};
  FaultyFileSystem faulty{host};
  BtreeEngine engine{faulty};
  std::unique_ptr<WorkAreaBlock> block_;
};

// Fault tests of one operation on a small index: each runs on a fresh copy of a base file, with
// its calls of one kind counted, then failed one at a time.
class IndexFaultTest : public IndexTest {
 protected:
  // Closes the index and keeps its file as the base of every case.
  void keepBase() {
    ASSERT_EQ(engine.btreeClose(area()), 0);
    base_ = fileBytes();
  }
  // Opens a fresh copy of the base file (root copy empty, as after any open), no fault planned.
  void freshBase() {
    dir.write(kName, base_);
    openIndex(kKeyLength, kOrder, kHeightFactor);
    faulty.clearFaults();
  }
  // Calls of `op` that `operation` makes on a fresh copy; the index is closed afterwards.
  int callsOf(FileOp op, const std::function<void()>& operation) {
    freshBase();
    operation();
    const int calls = faulty.count(op);
    EXPECT_EQ(engine.btreeClose(area()), 0);
    return calls;
  }
  // For n = 1 to `calls`: a fresh copy, the n-th call of `op` failing, then `check(n)`, which
  // runs the operation and judges what it left.
  void failEachInTurn(FileOp op, int calls, const std::function<void(int)>& check) {
    for (int n = 1; n <= calls; ++n) {
      freshBase();
      faulty.failAt(op, n);
      check(n);
    }
  }

  static constexpr uint16_t kKeyLength = 1;
  static constexpr uint16_t kOrder = 1;
  static constexpr uint16_t kHeightFactor = 10;
  std::string base_;
};

// A key padded with blanks to `length`, as the engine stores it.
inline std::string padded(std::string key, size_t length = 12) {
  key.resize(length, ' ');
  return key;
}

// The driver's key of record n: text then n as four little-endian bytes.
inline std::string driverKey(std::string_view text, uint32_t n) {
  std::string key(text);
  for (int i = 0; i < 4; ++i) {
    key.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  }
  return key;
}

inline uint32_t u32At(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<uint8_t>(bytes.at(offset + static_cast<size_t>(i)));
  }
  return value;
}
inline uint16_t u16At(const std::string& bytes, size_t offset) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes.at(offset)) |
                               (static_cast<uint8_t>(bytes.at(offset + 1)) << 8));
}

}  // namespace rozudida::btree::testing
