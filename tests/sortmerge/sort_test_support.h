// Shared pieces of the sort/merge tests: records that carry their origin, a console that records
// the progress line, the reference order every output is held against, two inputs in a directory
// of their own, and a sort of files in a directory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_file_system.h"
#include "platform/file_system.h"
#include "sortmerge/sort_merge.h"
#include "temp_dir.h"

namespace rozudida::sortmerge::testing_support {

inline constexpr std::string_view kPlainControl = "S(5,8,C,A) F(FIX,38) OP(64) 4B VER(21,28)";
inline constexpr std::string_view kNoEmsControl = "S(5,8,C,A) F(FIX,38) OP(64) 4B VER(21,28) NOEMS";
inline constexpr size_t kRecordLength = 38;
// Per-record cost of a memory-load (record and sort space): a load of n times this holds n records.
inline constexpr uint64_t kLoadPerRecord = kRecordLength + 36;
// Two records a load make 35 runs of the 70 records of TwoInputs, so one intermediate merge runs
// (after the thirtieth run, in the middle of ADD.DAT) before the final one.
inline constexpr uint64_t kTwoRecordLoad = 2 * kLoadPerRecord;

// A 38-byte data record: four head bytes, the 8-byte key, a 12-byte label as its name, a tail.
inline std::string record(std::string_view key, std::string_view label) {
  std::string bytes = "HEAD";
  bytes += std::string(key).substr(0, 8);
  bytes.resize(12, ' ');
  bytes += std::string(label).substr(0, 12);
  bytes.resize(24, ' ');
  bytes += "tail-of-rec-.";
  bytes.resize(kRecordLength, '!');
  return bytes;
}

// The labels of the records in a file's bytes, in order.
inline std::vector<std::string> labels(std::string_view bytes) {
  std::vector<std::string> out;
  for (size_t at = 0; at + kRecordLength <= bytes.size(); at += kRecordLength) {
    std::string label(bytes.substr(at + 12, 12));
    label.erase(label.find_last_not_of(' ') + 1);
    out.push_back(label);
  }
  return out;
}

// `count` records with random keys drawn from `distinctKeys` values (so ties are many), each labelled
// with `tag` and its number so that a reordering among equal keys shows.
inline std::string randomRecords(size_t count, uint32_t seed, uint32_t distinctKeys, char tag) {
  std::mt19937 random(seed);
  std::string bytes;
  bytes.reserve(count * kRecordLength);
  for (size_t i = 0; i < count; ++i) {
    char key[9];
    std::snprintf(key, sizeof key, "%08X", static_cast<unsigned>(random() % distinctKeys) * 2654435761u);
    bytes += record(key, std::string(1, tag) + std::to_string(i));
  }
  return bytes;
}

// The order the engine must produce: whole records of the concatenation, stably sorted by the key
// bytes as unsigned values.
inline std::string referenceSort(const std::vector<std::string>& inputs, size_t recordLength,
                                 size_t keyOffset, size_t keyLength) {
  std::vector<std::string> records;
  for (const std::string& input : inputs) {
    for (size_t at = 0; at + recordLength <= input.size(); at += recordLength) {
      records.push_back(input.substr(at, recordLength));
    }
  }
  std::stable_sort(records.begin(), records.end(), [&](const std::string& x, const std::string& y) {
    return std::memcmp(x.data() + keyOffset, y.data() + keyOffset, keyLength) < 0;
  });
  std::string out;
  for (const std::string& r : records) {
    out += r;
  }
  return out;
}

// The progress line as the operator would see it, update by update.
struct ProgressUpdate {
  int row;
  int column;
  std::string text;
};

class RecordingConsole final : public ProgressConsole {
 public:
  RecordingConsole(int row = 1, int column = 1) : row_(row), column_(column) {}
  int cursorRow() const override { return row_; }
  int cursorColumn() const override { return column_; }
  void setCursor(int row, int column) override {
    row_ = row;
    column_ = column;
  }
  void print(std::string_view text) override {
    updates.push_back({row_, column_, std::string(text)});
    column_ += static_cast<int>(text.size());
    if (onPrint) {
      onPrint(updates.back().text);
    }
  }

  std::vector<ProgressUpdate> updates;
  std::function<void(const std::string&)> onPrint;  // runs after every update, e.g. to look at files

 private:
  int row_;
  int column_;
};

// VORK.DAT of 40 records and ADD.DAT of 30 (from `seed` and `seed` + 1), shuffled or each in key
// order (merged straight into the output), beside an earlier N-VORK.DAT that a failed sort leaves.
struct TwoInputs {
  rozudida::testing::TempDir dir;
  std::string vork;
  std::string added;
  TwoInputs(bool inKeyOrder, uint32_t seed)
      : vork(randomRecords(40, seed, 12, 'v')), added(randomRecords(30, seed + 1, 12, 'a')) {
    if (inKeyOrder) {
      vork = referenceSort({vork}, kRecordLength, 4, 8);
      added = referenceSort({added}, kRecordLength, 4, 8);
    }
    dir.write("VORK.DAT", vork);
    dir.write("ADD.DAT", added);
    dir.write("N-VORK.DAT", "earlier content");
  }
  std::string output() const {
    return std::filesystem::is_regular_file(dir.file("N-VORK.DAT")) ? dir.read("N-VORK.DAT") : "<none>";
  }
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      found.insert(entry.path().filename().string());
    }
    return found;
  }
};

// The work files in the directory of `files`.
inline std::vector<std::string> workFilesIn(platform::HostFileSystem& files) {
  std::vector<std::string> names;
  for (const platform::DirEntry& entry : files.find("SW*.*", platform::attribute::kDirectory)) {
    names.push_back(entry.name);
  }
  return names;
}

// A sort of files in `dir` to N-VORK.DAT, and the output it left there.
struct SortOutcome {
  SortResult result;
  std::string output;
};

inline SortOutcome sortFiles(rozudida::testing::TempDir& dir, std::string_view inputList, uint64_t memoryLoad,
                             std::string_view control = kPlainControl, RecordingConsole* console = nullptr) {
  platform::HostFileSystem files(dir.path());
  RecordingConsole own;
  RecordingConsole& used = console != nullptr ? *console : own;
  SortOutcome run;
  run.result = sortMerge(inputList, "N-VORK.DAT", control, files, used, SortOptions{memoryLoad});
  if (std::filesystem::is_regular_file(dir.file("N-VORK.DAT"))) {
    run.output = dir.read("N-VORK.DAT");
  }
  return run;
}

}  // namespace rozudida::sortmerge::testing_support
