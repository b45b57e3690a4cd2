// The intent record of a swap: what vorkswap is about to do with the four files of a database
// directory, put on stable storage before it changes a name, so that a swap stopped at any point
// (a kill, a power cut) can be finished from it by a later vorkswap. While the record exists, the
// swap is unfinished and rozudida refuses to start in that directory.
//
// The swap keeps VORK.DAT and VORK.NDX as the backups VORK.DAT.~N~ and VORK.NDX.~N~ (one N for
// both) and puts N-VORK.DAT and N-VORK.NDX in their place. Each file is recorded by its name and
// its identity (device and inode), so that a later run tells which file a name holds at that
// moment, whatever the swap had done by then.
//
// The record, kSwapRecordSize bytes, every integer unsigned little-endian:
//
//   offset  size  field         meaning
//   ------  ----  ------------  ----------------------------------------------------------------
//        0     8  magic         "VORKSWAP"
//        8     2  version       kSwapRecordVersion
//       10     2  flags         bit 0: the current index exists (the file of slot 1 and its backup)
//       12     4  backupNumber  N of the backups VORK.DAT.~N~ and VORK.NDX.~N~, 1 or more
//       16   128  files         four slots of 32 bytes, in this order: VORK.DAT, VORK.NDX,
//                               N-VORK.DAT, N-VORK.NDX (the file each name held when the swap began)
//      144     4  checksum      FNV-1a (32 bits) of bytes 0 to 143
//
// A file slot:
//
//        0     8  device        the file's device number
//        8     8  inode         the file's inode number
//       16    16  name          the name, padded with zero bytes (the slot of an absent VORK.NDX
//                               holds the name and zero identity)
//
// The checksum tells a record apart from a file of other bytes under its name; the record is
// written whole, flushed and only then renamed to kSwapRecordName, so no run ever reads half of one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace rozudida::dbfiles {

// The record's name in the database directory, and the name it is written under before it takes
// that name.
inline constexpr std::string_view kSwapRecordName = "VORKSWAP.JNL";
inline constexpr std::string_view kSwapRecordTemporaryName = "VORKSWAP.$$$";

// What rozudida and vorkswap say when a run of either holds the directory: both hold its lock
// (FileSystem::lockDirectory) for their whole run, so that a swap never meets a merge half-way.
inline constexpr std::string_view kRunInProgressMessage =
    "another rozudida or vorkswap run is in progress in this directory (wait for it to end)";

inline constexpr uint16_t kSwapRecordVersion = 1;
inline constexpr size_t kSwapFileCount = 4;
inline constexpr size_t kSwapNameSize = 16;
inline constexpr size_t kSwapSlotSize = 8 + 8 + kSwapNameSize;  // device, inode, name
inline constexpr size_t kSwapHeaderSize = 8 + 2 + 2 + 4;        // magic, version, flags, backupNumber
inline constexpr size_t kSwapRecordSize = kSwapHeaderSize + kSwapFileCount * kSwapSlotSize + 4;
static_assert(kSwapRecordSize == 148);

// The files of a swap, as the slots order them.
enum class SwapFile : uint8_t {
  CurrentData = 0,  // VORK.DAT
  CurrentIndex,     // VORK.NDX
  NewData,          // N-VORK.DAT
  NewIndex,         // N-VORK.NDX
};

// The names of the four files, as the slots order them.
inline constexpr std::array<std::string_view, kSwapFileCount> kSwapFileNames = {"VORK.DAT", "VORK.NDX",
                                                                                "N-VORK.DAT", "N-VORK.NDX"};

struct SwapRecord {
  uint32_t backupNumber = 0;                                   // N of the backups, 1 or more
  bool currentIndex = false;                                   // VORK.NDX existed: it is kept as VORK.NDX.~N~
  std::array<platform::FileIdentity, kSwapFileCount> files{};  // by SwapFile; zero for an absent VORK.NDX

  const platform::FileIdentity& identity(SwapFile file) const { return files[static_cast<size_t>(file)]; }
  friend bool operator==(const SwapRecord&, const SwapRecord&) = default;
};

// The name of a file of the swap.
inline std::string_view swapFileName(SwapFile file) { return kSwapFileNames[static_cast<size_t>(file)]; }

// The numbered backup name of VORK.DAT or VORK.NDX: "VORK.DAT.~3~".
std::string backupName(std::string_view name, uint32_t number);

// The backup number that `name` carries as a backup of `of` ("VORK.DAT.~12~" of "VORK.DAT": 12),
// the names compared without regard to case as the file layer resolves them; 0 when it is none.
uint32_t backupNumberOf(std::string_view name, std::string_view of);

// The record's bytes.
std::array<std::byte, kSwapRecordSize> encodeSwapRecord(const SwapRecord& record);

// Reads a record from its bytes; an empty result on success, else why the bytes are no record
// (the wrong length, magic, version, checksum or names, a backup number of 0).
std::string decodeSwapRecord(std::span<const std::byte> bytes, SwapRecord& record);

}  // namespace rozudida::dbfiles
