// What every command of vorkndx is handed, and the exit codes they end with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "btree/btree.h"
#include "platform/file_system.h"
#include "platform/program_lines.h"

namespace rozudida::vorkndx {

inline constexpr int kExitOk = 0;
inline constexpr int kExitNotFound = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitFileError = 3;

struct Options {
  uint16_t heightFactor = btree::kDefaultHeightFactor;
  bool reverse = false;            // list: in descending key order
  bool force = false;              // delete without checking the file first
  bool text = false;               // find: KEY is a key text, whatever the record number
  std::vector<std::string> words;  // the command and its operands
  std::vector<std::string> keys;   // the operands after INDEX as key bytes, for commands of keys
};

// The head of every line on standard error.
inline constexpr std::string_view kProgramName = "vorkndx";

// "vorkndx: MESSAGE" on standard error.
inline void printError(std::string_view message) { platform::printErrorLine(kProgramName, message); }

// The line of a file that cannot be used: kExitFileError.
inline int fileError(const std::string& message) {
  printError(message);
  return kExitFileError;
}

// The commands, each over the file system it is given: one that can only read for every command
// but delete. Each returns its exit code.
int runCheck(platform::FileSystem& files, const Options& options);
int runStats(platform::FileSystem& files, const Options& options);
int runList(platform::FileSystem& files, const Options& options);
int runFind(platform::FileSystem& files, const Options& options);
int runPrefix(platform::FileSystem& files, const Options& options);
int runDelete(platform::FileSystem& files, const Options& options);

}  // namespace rozudida::vorkndx
