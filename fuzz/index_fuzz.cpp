// Fuzz target of the B-tree index engine and the structural validator over malformed index files.
//
// One input is a small set-up block, an index file and a script of engine operations:
//
//   byte 0      flags: bits 0-1 where K and M come from (0 the file's header, 1 the driver's
//               12/20, 2 small ones: K 1..16 and M 1..3 from bytes 1 and 2, 3 bytes 1 and 2 raw);
//               bit 2 no file: open creates it; bit 3 a planned I/O fault at transfer byte 4;
//               bit 4 validate the file before the first open
//   bytes 1, 2  K and M material (see bits 0-1)
//   byte 3      height factor 1 + (byte % 12)
//   byte 4      the transfer (read, write or reserve) that fails, when bit 3 is set
//   bytes 5, 6  length L of the file that follows, little-endian (cut to what the input holds)
//   L bytes     the index file
//   the rest    operations: one byte each, the low four bits naming it, followed by its key
//               (a length byte, then that many bytes) where it takes one: 0 find KEY,
//               1 find-prefix N KEY, 2 next, 3 prev, 4 next-prefix, 5 insert KEY, 6 delete KEY,
//               7 close and open again, 8 validate, 9 find the all-0xFF key, 10-15 next or prev
//
// What must hold whatever the bytes: no access outside the work area and the file buffers (ASan,
// UBSan), no handle left open, no write by an operation that only reads. On a file the engine
// created itself and without faults, the engine must also agree with a std::map model and leave a
// file that the validator finds sound.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "btree/btree.h"
#include "btree/index_validator.h"
#include "memory_file_system.h"

namespace {

using rozudida::btree::BtreeEngine;
using rozudida::btree::BtreeStatus;
using rozudida::btree::BtreeWorkArea;
using rozudida::fuzz::MemoryFileSystem;

constexpr std::string_view kIndexName = "N-VORK.NDX";

// Reads the input front to back; past its end every byte reads as 0.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::string bytes(size_t count) {
    const size_t n = std::min(count, size_ - pos_);
    std::string text(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return text;
  }
  // A key: a length byte (cut to `maxLength`) and that many bytes.
  std::string key(size_t maxLength) { return bytes(byte() % (maxLength + 1)); }
  bool done() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "index_fuzz: %s\n", what);
  std::abort();
}

uint16_t u16At(const std::string& bytes, size_t offset) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) |
                               (static_cast<uint8_t>(bytes[offset + 1]) << 8));
}

// The key as the engine stores it: padded with blanks or cut to keyLength.
std::string stored(std::string key, uint16_t keyLength) {
  key.resize(keyLength, ' ');
  return key;
}

class Run {
 public:
  Run(MemoryFileSystem& files, uint16_t keyLength, uint16_t order, uint16_t heightFactor, bool modelled)
      : files_(files),
        engine_(files),
        keyLength_(keyLength),
        order_(order),
        heightFactor_(heightFactor),
        // One word more than asked for, as the driver allocates it.
        words_(rozudida::btree::btreeWorkAreaWords(keyLength, order, heightFactor), 0),
        area_(words_),
        modelled_(modelled) {}

  void open() {
    // The block of a closed index is reused as the driver would: zero-filled again.
    std::fill(words_.begin(), words_.end(), 0);
    const BtreeStatus status = engine_.btreeOpen(kIndexName, keyLength_, order_, heightFactor_, area_);
    open_ = status == BtreeStatus::Ok || status == BtreeStatus::WriteError;
    if (!open_ && files_.openHandles() != 0) {
      fail("a failed open left a handle open");
    }
    if (modelled_ && status != BtreeStatus::Ok) {
      fail("open of a file the engine created failed");
    }
  }

  void close() {
    if (open_) {
      const int result = engine_.btreeClose(area_);
      if (result != 0) {
        fail("close of an open index failed");
      }
      open_ = false;
    }
    if (engine_.btreeClose(area_) != -1) {
      fail("a second close did not report -1");
    }
  }

  void step(Input& in) {
    const uint8_t op = in.byte() & 0x0F;
    const size_t maxKey = size_t{keyLength_} + 4;
    std::string out(keyLength_, '\0');
    int32_t value = 0;
    const uint64_t changesBefore = files_.changes();
    bool readsOnly = true;
    switch (op) {
      case 0: {
        const std::string key = in.key(maxKey);
        expectLookup(engine_.btreeFind(key, area_, value), key, value);
        break;
      }
      case 1: {
        const uint16_t n = in.byte();
        out = in.key(maxKey);
        out.resize(std::max<size_t>(out.size(), keyLength_), '\0');
        engine_.btreeFindPrefix(n, out, area_, value);
        break;
      }
      case 2: engine_.btreeNext(out, area_, value); break;
      case 3: engine_.btreePrev(out, area_, value); break;
      case 4: engine_.btreeNextPrefix(out, area_, value); break;
      case 5: {
        readsOnly = false;
        const std::string key = in.key(maxKey);
        value = static_cast<int32_t>(nextValue_++);
        const int32_t given = value;
        const BtreeStatus status = engine_.btreeInsert(key, area_, value);
        expectInsert(status, key, given, value);
        break;
      }
      case 6: {
        readsOnly = false;
        const std::string key = in.key(maxKey);
        expectDelete(engine_.btreeDelete(key, area_, value), key, value);
        break;
      }
      case 7:
        readsOnly = false;
        close();
        open();
        break;
      case 8: validate(); break;
      case 9: engine_.btreeFind(std::string(keyLength_, '\xFF'), area_, value); break;
      default:
        // The remaining codes repeat the stepping operations, the ones a walk uses most.
        (op & 1) != 0 ? engine_.btreeNext(out, area_, value) : engine_.btreePrev(out, area_, value);
        break;
    }
    if (readsOnly && files_.changes() != changesBefore) {
      fail("an operation that only reads changed the file");
    }
    if (out.size() < keyLength_) {
      fail("an output key was shortened");
    }
  }

  // The file judged by the validator; on a modelled file it must be sound.
  void validate() {
    const rozudida::btree::IndexReport report = rozudida::btree::validateIndexFile(files_, kIndexName);
    if (modelled_ && !report.sound()) {
      for (const auto& finding : report.findings) {
        std::fprintf(stderr, "%s\n", rozudida::btree::describeFinding(finding).c_str());
      }
      fail("the validator rejects a file the engine built");
    }
  }

  // A walk over every key must give the model's keys in order.
  void walkAgainstModel() {
    if (!modelled_ || !open_) {
      return;
    }
    std::string key(keyLength_, '\0');
    int32_t value = 0;
    auto expected = model_.begin();
    BtreeStatus status = engine_.btreeFind(key, area_, value);
    if (status == BtreeStatus::HeightFactorTooSmall) {
      return;  // a tree of heightFactor levels: every descent is refused, as it must be
    }
    if (status == BtreeStatus::Ok) {
      if (expected == model_.end() || expected->first != key || expected->second != value) {
        fail("the all-zero key found, but not as the model holds it");
      }
      ++expected;
    } else if (status != BtreeStatus::NotFound) {
      fail("find of the all-zero key failed");
    }
    while ((status = engine_.btreeNext(key, area_, value)) == BtreeStatus::Ok) {
      if (expected == model_.end() || expected->first != key || expected->second != value) {
        fail("a walk with next disagrees with the model");
      }
      ++expected;
    }
    if (status != BtreeStatus::NotFound || expected != model_.end()) {
      fail("a walk with next ended early");
    }
  }

  bool isOpen() const { return open_; }
  // Statuses of trouble (a deep tree, a fault) end the comparison with the model.
  void stopModel() { modelled_ = false; }

 private:
  void expectLookup(BtreeStatus status, const std::string& key, int32_t value) {
    if (!modelled_) {
      return;
    }
    const auto it = model_.find(stored(key, keyLength_));
    if (status == BtreeStatus::HeightFactorTooSmall) {
      stopModel();
    } else if (it == model_.end() ? status != BtreeStatus::NotFound
                                  : status != BtreeStatus::Ok || value != it->second) {
      fail("find disagrees with the model");
    }
  }

  void expectInsert(BtreeStatus status, const std::string& key, int32_t given, int32_t value) {
    if (!modelled_) {
      return;
    }
    const std::string full = stored(key, keyLength_);
    const auto it = model_.find(full);
    if (status == BtreeStatus::HeightFactorTooSmall) {
      stopModel();
    } else if (it == model_.end()) {
      if (status != BtreeStatus::Ok) {
        fail("insert of a new key failed");
      }
      model_[full] = given;
    } else if (status != BtreeStatus::KeyExists || value != it->second) {
      fail("insert of a stored key did not report it");
    }
  }

  void expectDelete(BtreeStatus status, const std::string& key, int32_t value) {
    if (!modelled_) {
      return;
    }
    const auto it = model_.find(stored(key, keyLength_));
    if (status == BtreeStatus::HeightFactorTooSmall) {
      stopModel();
    } else if (it == model_.end()) {
      // A descent that runs too deep also reports 1 in deletion; the model cannot tell.
      if (status != BtreeStatus::NotFound) {
        fail("delete of a missing key did not report 1");
      }
    } else if (status == BtreeStatus::NotFound) {
      // Only a descent reaching the height limit hides a stored key from deletion.
      stopModel();
    } else if (status != BtreeStatus::Ok || value != it->second) {
      fail("delete of a stored key failed");
    } else {
      model_.erase(it);
    }
  }

  MemoryFileSystem& files_;
  BtreeEngine engine_;
  uint16_t keyLength_;
  uint16_t order_;
  uint16_t heightFactor_;
  std::vector<uint16_t> words_;
  BtreeWorkArea area_;
  bool open_ = false;
  bool modelled_;
  uint32_t nextValue_ = 1;
  std::map<std::string, int32_t> model_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t flags = in.byte();
  const uint8_t kMaterial = in.byte();
  const uint8_t mMaterial = in.byte();
  const auto heightFactor = static_cast<uint16_t>(1 + in.byte() % 12);
  const uint8_t faultAt = in.byte();
  const uint16_t fileLength = static_cast<uint16_t>(in.byte() | (in.byte() << 8));
  const std::string file = in.bytes(fileLength);

  const bool noFile = (flags & 0x04) != 0;
  const bool faulty = (flags & 0x08) != 0 && faultAt != 0;
  uint16_t keyLength = 12;
  uint16_t order = 20;
  switch (flags & 0x03) {
    case 0:
      if (!noFile && file.size() >= 16) {
        keyLength = u16At(file, 12);
        order = u16At(file, 14);
      }
      break;
    case 1: break;
    case 2:
      keyLength = static_cast<uint16_t>(1 + kMaterial % 16);
      order = static_cast<uint16_t>(1 + mMaterial % 3);
      break;
    default:
      keyLength = kMaterial;
      order = mMaterial;
      break;
  }
  // Raw parameters may ask for a work area whose size wraps in 16 bits: the block is then
  // allocated at the wrapped (tiny) size, which is exactly what open must notice and refuse.

  MemoryFileSystem files;
  if (!noFile) {
    files.putFile(kIndexName, file);
  }
  if (faulty) {
    files.failTransferAt(faultAt);
  }
  // The model holds only for a file the engine made from nothing, without faults.
  const bool modelled = noFile && !faulty && (flags & 0x03) != 3;
  Run run(files, keyLength, order, heightFactor, modelled);
  if ((flags & 0x10) != 0 && !noFile) {
    run.validate();
  }
  run.open();
  int steps = 0;
  while (!in.done() && steps++ < 2000) {
    run.step(in);
  }
  run.walkAgainstModel();
  run.close();
  run.validate();
  if (files.openHandles() != 0) {
    fail("a handle was left open");
  }
  return 0;
}
