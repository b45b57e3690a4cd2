#include "btree/btree.h"

#include <algorithm>
#include <cstring>

#include "btree/deletion.h"
#include "btree/insertion.h"
#include "btree/key_search.h"
#include "btree/node_cache.h"
#include "btree/node_services.h"
#include "btree/stepping.h"
#include "btree/work_area.h"
#include "platform/dos_names.h"

namespace rozudida::btree {

namespace {

// A block that open has laid out, with an open file, and big enough for what it says it holds.
// Everything in the control block was written by open or by the engine; this only guards against
// a block that was never opened, is closed, or is not the one that was opened.
bool isUsable(const BtreeWorkArea& workArea) {
  if (workArea.byteCount() < field::kControlBlockSize) {
    return false;
  }
  const WorkAreaView area(workArea.bytes());
  return area.u16(field::kKeyBuffer) == field::kControlBlockSize && area.fileHandle() != platform::kNoFile &&
         workAreaByteTotal(area.keyLength(), area.order(), area.heightFactor()) <= workArea.byteCount();
}

// The header of an existing file can belong to an index of these parameters: its K and M are
// those given, and every position it holds is one of this file's node positions.
bool isPlausibleHeader(const dbfiles::IndexHeader& header, uint16_t keyLength, uint16_t order) {
  if (header.keyLength != keyLength || header.order != order) {
    return false;
  }
  const uint32_t nodeSize = dbfiles::indexNodeSize(keyLength, order);
  const uint32_t next = header.nextNodePosition;
  if (next < dbfiles::kFirstNodePosition || (next - dbfiles::kFirstNodePosition) % nodeSize != 0) {
    return false;
  }
  auto linkOk = [&](uint32_t position) {
    return position == 0 || dbfiles::isIndexNodePosition(position, nodeSize, next);
  };
  return linkOk(header.rootPosition) && linkOk(header.freeListHead);
}

// The cache when it serves the index open in this block.
NodeCache* cacheOf(NodeCache* cache, const std::byte* cacheBlock, const BtreeWorkArea& workArea) {
  return cache != nullptr && cacheBlock == workArea.bytes() &&
                 cache->serves(WorkAreaView(workArea.bytes()).fileHandle())
             ? cache
             : nullptr;
}

// Runs an operation's step on the index of a usable block; any other block is refused alike.
template <typename Step, typename... Arguments>
BtreeStatus onUsableBlock(platform::FileSystem& files, NodeCache* cache, BtreeWorkArea& workArea, Step step,
                          Arguments&... arguments) {
  if (!isUsable(workArea)) {
    return BtreeStatus::InvalidFileOrWorkArea;
  }
  return step(OpenIndex{files, WorkAreaView(workArea.bytes()), cache}, arguments...);
}

}  // namespace

bool btreeParametersFit(uint16_t keyLength, uint16_t order, uint16_t heightFactor) {
  return workAreaFits(keyLength, order, heightFactor);
}

uint16_t btreeWorkAreaSize(uint16_t keyLength, uint16_t order, uint16_t heightFactor) {
  // The old 16-bit arithmetic, wrapping modulo 65,536 at every step.
  const uint16_t entrySize = static_cast<uint16_t>(keyLength + 8);
  // Unsigned products: they wrap where 16-bit ones did, and never overflow as int ones would.
  const uint16_t nodeSize = static_cast<uint16_t>(2u * entrySize * order + 10u);
  const uint16_t bytes = static_cast<uint16_t>(keyLength + 4u * nodeSize + 6u * heightFactor + 137u);
  return static_cast<uint16_t>(bytes >> 1);
}

bool BtreeWorkArea::isOpen() const { return isUsable(*this); }

dbfiles::IndexHeader BtreeWorkArea::headerCopy() const {
  if (byteCount_ < field::kControlBlockSize) {
    return {};
  }
  return dbfiles::decodeIndexHeader(std::span<const std::byte, dbfiles::kIndexHeaderSize>(
      bytes_ + field::kHeader, dbfiles::kIndexHeaderSize));
}

namespace {

// Lays out the block for an index of these parameters named fileName, with no file open in it.
// Ok, or the status that refuses the open before anything is written: InvalidFileOrWorkArea for a
// block too small for what it must hold, parameters whose offsets do not fit 16 bits, a node
// without room for an entry, or a block still open; CannotOpenOrCreate for a name too long.
BtreeStatus layOutBlock(std::string_view fileName, uint16_t keyLength, uint16_t order, uint16_t heightFactor,
                        BtreeWorkArea& workArea) {
  const uint64_t total = workAreaByteTotal(keyLength, order, heightFactor);
  if (!workAreaFits(keyLength, order, heightFactor) || workArea.byteCount() < total || isUsable(workArea)) {
    return BtreeStatus::InvalidFileOrWorkArea;
  }
  const WorkAreaView area(workArea.bytes());
  const uint16_t nodeSize = static_cast<uint16_t>(dbfiles::indexNodeSize(keyLength, order));

  area.setU8(field::kReserved, 0);
  dbfiles::storeU16(area.header() + 12, keyLength);
  dbfiles::storeU16(area.header() + 14, order);
  area.setU16(field::kHeightFactor, heightFactor);
  area.setU16(field::kNodeSize, nodeSize);
  const uint16_t keyBuffer = field::kControlBlockSize;
  const uint16_t pathStack = static_cast<uint16_t>(keyBuffer + keyLength);
  const uint16_t currentNode = static_cast<uint16_t>(pathStack + kPathStepSize * heightFactor);
  area.setU16(field::kKeyBuffer, keyBuffer);
  area.setU16(field::kPathStack, pathStack);
  area.setU16(field::kCurrentNode, currentNode);
  area.setU16(field::kSecondNode, static_cast<uint16_t>(currentNode + nodeSize));
  area.setU16(field::kThirdNode, static_cast<uint16_t>(currentNode + 2 * nodeSize));
  area.setU16(field::kRootCopy, static_cast<uint16_t>(currentNode + 3 * nodeSize));
  area.setHeaderDirty(false);
  area.setNodeDirty(false);
  area.forgetDescent();
  for (uint16_t buffer = 0; buffer < 4; ++buffer) {
    dbfiles::storeU32(area.at(static_cast<uint16_t>(currentNode + buffer * nodeSize)), 0);
  }
  area.setFileHandle(platform::kNoFile);

  // A longer name would not fit fileName with its zero byte; cutting it could name another file.
  if (fileName.size() > kMaxFileNameLength) {
    return BtreeStatus::CannotOpenOrCreate;
  }
  std::memset(area.at(field::kFileName), 0, field::kFileNameSize);
  std::memcpy(area.at(field::kFileName), fileName.data(), fileName.size());
  return BtreeStatus::Ok;
}

// Creates the file as a new one (refused when any entry has the name) and writes the header of an
// empty index to it: Ok, CannotOpenOrCreate, or WriteError with the new file open in the block.
// A `temporary` file stays the process's own until the caller puts it in place or removes it.
BtreeStatus startNewIndex(platform::FileSystem& files, std::string_view fileName, const WorkAreaView& area,
                          bool temporary, const platform::NewFileRights& rights) {
  const platform::FileHandle created =
      temporary ? files.createTemporary(fileName, rights) : files.create(fileName, rights);
  if (created == platform::kNoFile) {
    return BtreeStatus::CannotOpenOrCreate;
  }
  area.setFileHandle(created);
  // An index grows by a node at a time: flushed behind its writes, its flush at the end of a pass
  // has little left to wait for.
  (void)files.flushBehindWrites(created);
  area.setNextNodePosition(dbfiles::kFirstNodePosition);
  dbfiles::storeU32(area.header() + 4, 0);
  area.setFreeListHead(0);
  area.setHeaderDirty(true);
  return writeBack(OpenIndex{files, area}) ? BtreeStatus::Ok : BtreeStatus::WriteError;
}

}  // namespace

BtreeStatus BtreeEngine::btreeOpen(std::string_view fileName, uint16_t keyLength, uint16_t order,
                                   uint16_t heightFactor, BtreeWorkArea& workArea) {
  const BtreeStatus laidOut = layOutBlock(fileName, keyLength, order, heightFactor, workArea);
  if (laidOut != BtreeStatus::Ok) {
    return laidOut;
  }
  const WorkAreaView area(workArea.bytes());
  const uint8_t mode = files_.majorVersion() >= 3
                           ? (platform::open_mode::kReadWrite | platform::open_mode::kShareDenyNone)
                           : platform::open_mode::kReadWrite;
  const platform::FileHandle handle = files_.open(fileName, mode);
  if (handle != platform::kNoFile) {
    std::byte headerBytes[dbfiles::kIndexHeaderSize];
    // A handle just opened stands at the start of the file.
    const bool whole = files_.read(handle, headerBytes) == static_cast<int32_t>(dbfiles::kIndexHeaderSize);
    if (whole) {
      std::memcpy(area.header(), headerBytes, dbfiles::kIndexHeaderSize);
    }
    const dbfiles::IndexHeader header = workArea.headerCopy();
    if (!whole || !isPlausibleHeader(header, keyLength, order)) {
      files_.close(handle);
      return BtreeStatus::InvalidFileOrWorkArea;
    }
    area.setFileHandle(handle);
    (void)files_.flushBehindWrites(handle);
    return BtreeStatus::Ok;
  }

  // Create only when no file of that name exists: an existing index that cannot be opened
  // (read-only, locked, a directory) is left as it is rather than replaced by an empty one.
  if (platform::hasWildcard(fileName) ||
      !files_
           .find(fileName, platform::attribute::kReadOnly | platform::attribute::kHidden |
                               platform::attribute::kSystem | platform::attribute::kDirectory)
           .empty()) {
    return BtreeStatus::CannotOpenOrCreate;
  }
  return startNewIndex(files_, fileName, area, false, newFileRights_);
}

BtreeStatus BtreeEngine::btreeCreate(std::string_view fileName, uint16_t keyLength, uint16_t order,
                                     uint16_t heightFactor, BtreeWorkArea& workArea) {
  const BtreeStatus laidOut = layOutBlock(fileName, keyLength, order, heightFactor, workArea);
  if (laidOut != BtreeStatus::Ok) {
    return laidOut;
  }
  if (platform::hasWildcard(fileName)) {
    return BtreeStatus::CannotOpenOrCreate;
  }
  return startNewIndex(files_, fileName, WorkAreaView(workArea.bytes()), true, newFileRights_);
}

bool BtreeEngine::useNodeCache(NodeCache& cache, BtreeWorkArea& workArea) {
  if (!isUsable(workArea)) {
    return false;
  }
  const WorkAreaView area(workArea.bytes());
  if (!cache.bind(area.fileHandle(), area.nodeSize())) {
    return false;
  }
  cache_ = &cache;
  cacheBlock_ = workArea.bytes();
  return true;
}

int BtreeEngine::btreeClose(BtreeWorkArea& workArea) {
  if (!isUsable(workArea)) {
    return -1;
  }
  const WorkAreaView area(workArea.bytes());
  NodeCache* cache = cacheOf(cache_, cacheBlock_, workArea);
  const bool written = cache == nullptr || cache->flush(files_, area.header());
  if (cache != nullptr) {
    cache->unbind();
    cache_ = nullptr;
    cacheBlock_ = nullptr;
  }
  if (!files_.close(area.fileHandle())) {
    return -1;
  }
  area.setFileHandle(platform::kNoFile);
  return written ? 0 : -1;
}

int BtreeEngine::lastError(const BtreeWorkArea& workArea) const {
  return files_.lastError(isUsable(workArea) ? WorkAreaView(workArea.bytes()).fileHandle()
                                             : platform::kNoFile);
}

BtreeStatus BtreeEngine::btreeFlush(BtreeWorkArea& workArea) {
  if (!isUsable(workArea)) {
    return BtreeStatus::InvalidFileOrWorkArea;
  }
  const WorkAreaView area(workArea.bytes());
  NodeCache* cache = cacheOf(cache_, cacheBlock_, workArea);
  if (cache != nullptr && !cache->flush(files_, area.header())) {
    return BtreeStatus::IoError;
  }
  return files_.flush(area.fileHandle()) ? BtreeStatus::Ok : BtreeStatus::IoError;
}

BtreeStatus BtreeEngine::btreeInsert(std::string_view key, BtreeWorkArea& workArea, int32_t& dataValue) {
  return onUsableBlock(files_, cacheOf(cache_, cacheBlock_, workArea), workArea, insertKey, key, dataValue);
}

BtreeStatus BtreeEngine::btreeFind(std::string_view key, BtreeWorkArea& workArea, int32_t& dataValue) {
  return onUsableBlock(files_, cacheOf(cache_, cacheBlock_, workArea), workArea, findKey, key, dataValue);
}

BtreeStatus BtreeEngine::btreeFindPrefix(uint16_t n, std::string& key, BtreeWorkArea& workArea,
                                         int32_t& dataValue) {
  return onUsableBlock(files_, cacheOf(cache_, cacheBlock_, workArea), workArea, findPrefix, n, key,
                       dataValue);
}

BtreeStatus BtreeEngine::btreeNext(std::string& key, BtreeWorkArea& workArea, int32_t& dataValue) {
  return onUsableBlock(files_, cacheOf(cache_, cacheBlock_, workArea), workArea, nextKey, key, dataValue);
}

BtreeStatus BtreeEngine::btreePrev(std::string& key, BtreeWorkArea& workArea, int32_t& dataValue) {
  return onUsableBlock(files_, cacheOf(cache_, cacheBlock_, workArea), workArea, prevKey, key, dataValue);
}

BtreeStatus BtreeEngine::btreeNextPrefix(std::string& key, BtreeWorkArea& workArea, int32_t& dataValue) {
  return onUsableBlock(files_, cacheOf(cache_, cacheBlock_, workArea), workArea, nextPrefix, key, dataValue);
}

BtreeStatus BtreeEngine::btreeDelete(std::string_view key, BtreeWorkArea& workArea, int32_t& dataValue) {
  return onUsableBlock(files_, cacheOf(cache_, cacheBlock_, workArea), workArea, deleteKey, key, dataValue);
}

BtreeStatus BtreeEngine::btreeReadHeader(std::string_view fileName, dbfiles::IndexHeader& header) {
  const platform::FileHandle handle =
      files_.open(fileName, platform::open_mode::kRead | platform::open_mode::kShareDenyNone);
  if (handle == platform::kNoFile) {
    return BtreeStatus::CannotOpenOrCreate;
  }
  std::byte bytes[dbfiles::kIndexHeaderSize];
  const bool whole = files_.read(handle, bytes) == static_cast<int32_t>(dbfiles::kIndexHeaderSize);
  files_.close(handle);
  if (!whole) {
    return BtreeStatus::InvalidFileOrWorkArea;
  }
  header = dbfiles::decodeIndexHeader(bytes);
  return BtreeStatus::Ok;
}

}  // namespace rozudida::btree
