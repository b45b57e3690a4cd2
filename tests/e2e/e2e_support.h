// Running the built binaries from tests: where they are, a shell command's exit code and output,
// sample databases, and what a merge of them must give.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbfiles/data_record.h"

namespace rozudida::e2e {

// $ROZUDIDA_BUILD_DIR/bin, or empty when the variable is not set (the test then skips).
inline std::string binDirectory() {
  const char* build = std::getenv("ROZUDIDA_BUILD_DIR");
  return build == nullptr || *build == '\0' ? std::string() : std::string(build) + "/bin";
}

// Skips the test unless the binaries can be found.
#define ROZUDIDA_REQUIRE_BINARIES()                                                   \
  do {                                                                                \
    if (::rozudida::e2e::binDirectory().empty()) {                                    \
      GTEST_SKIP() << "ROZUDIDA_BUILD_DIR is not set: run these tests through CTest"; \
    }                                                                                 \
  } while (false)

// Single quotes for the shell. (Named apart from std::quoted, which argument-dependent lookup
// would otherwise also find for a std::string.)
inline std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

// The lines of a text, without their line ends; a last line without one counts too.
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

struct CommandResult {
  int exitCode = -1;   // the command's exit status; -1 when it did not exit normally
  std::string output;  // its standard output
};

// Runs `command` with /bin/sh and collects its standard output.
inline CommandResult runCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run: " << command;
    return result;
  }
  std::array<char, 4096> buffer;
  size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    result.output.append(buffer.data(), got);
  }
  const int status = ::pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The start of a shell command that runs what follows it under strace with `arguments`.
// LeakSanitizer (in the sanitizers' build) cannot work under a tracer: its check at exit is left
// out there.
inline std::string underStrace(const std::string& arguments) {
  return "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace " + arguments + " ";
}

// Writes a sample database of `records` records with vorkgen, in key order unless asked otherwise;
// the same seed gives the same file.
inline void makeSample(const std::string& path, int records, int seed, bool inKeyOrder = true) {
  const CommandResult made =
      runCommand(shellQuoted(binDirectory() + "/vorkgen") + " --force --records " + std::to_string(records) +
                 " --seed " + std::to_string(seed) + (inKeyOrder ? "" : " --unsorted") + " " +
                 shellQuoted(path) + " 2>&1");
  ASSERT_EQ(made.exitCode, 0) << made.output;
}

// The records of data-file bytes, whole records only.
inline std::vector<std::string> recordsOf(const std::string& bytes) {
  std::vector<std::string> records;
  for (size_t at = 0; at + dbfiles::kDataRecordSize <= bytes.size(); at += dbfiles::kDataRecordSize) {
    records.push_back(bytes.substr(at, dbfiles::kDataRecordSize));
  }
  return records;
}

// What N-VORK.DAT must hold: the records of both files, stably ordered by their key bytes as
// unsigned values.
inline std::string expectedMerge(const std::string& current, const std::string& added) {
  std::vector<std::string> records = recordsOf(current);
  const std::vector<std::string> more = recordsOf(added);
  records.insert(records.end(), more.begin(), more.end());
  std::stable_sort(records.begin(), records.end(), [](const std::string& a, const std::string& b) {
    return std::memcmp(a.data() + 4, b.data() + 4, dbfiles::kKeyTextSize) < 0;
  });
  std::string merged;
  for (const std::string& record : records) {
    merged += record;
  }
  return merged;
}

}  // namespace rozudida::e2e
