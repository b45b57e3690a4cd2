// vorkndx: inspects, checks and mends an index file with the engine's own operations.
//
//   vorkndx check INDEX [DATAFILE]   structural check; with DATAFILE also the keys of its records
//   vorkndx stats INDEX              header fields, depth, nodes, free list, fill
//   vorkndx list INDEX [--reverse]   every key in key order: hex bytes, a blank, the data value
//   vorkndx find INDEX KEY           one key
//   vorkndx find --text INDEX TEXT   the keys of every record of one key text
//   vorkndx prefix INDEX KEY         every key that begins with KEY
//   vorkndx delete INDEX KEY...      removes keys, from a sound index only unless --force
//
// KEY is text, or hexadecimal after "0x". K and M come from the file's header; the height factor
// is 10 unless --height N says otherwise. Exit codes: 0 done (and sound, for check), 1 a key not
// found, a check that failed, an unsound index that delete refuses or standard output that could
// not be written, 2 a usage error, 3 a file that cannot be read or is no index (for check too), or
// an engine failure.
//
// Every command but delete works through a file system that can only read, so it runs on an index
// of mode 0444 or on a read-only medium and can never change the file; delete opens the index for
// writing and says so when it cannot. delete first checks the file as check does and refuses an
// unsound one (exit 1, the first finding): the engine's deletion trusts the structure it walks, so
// on a damaged file it may make things worse and still report success. --force skips the check.
//
// Every read of the format goes through the engine, the validator or the header codec: this tool
// has no reader of its own.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "btree/btree.h"
#include "btree/index_check.h"
#include "btree/index_validator.h"
#include "btree/opened_index.h"
#include "dbfiles/data_record.h"
#include "driver/version.h"
#include "host/host_file_system.h"
#include "host/standard_output.h"
#include "platform/read_only_file_system.h"

namespace {

using rozudida::btree::BtreeStatus;
using rozudida::btree::checkIndex;
using rozudida::btree::DataComparison;
using rozudida::btree::engineFailure;
using rozudida::btree::hexText;
using rozudida::btree::IndexCheck;
using rozudida::btree::kDefaultHeightFactor;
using rozudida::btree::OpenedIndex;
using rozudida::btree::unusableIndexFile;
using rozudida::btree::walkKeys;
using rozudida::btree::WalkOrder;
using rozudida::platform::FileSystem;

constexpr int kExitOk = 0;
constexpr int kExitNotFound = 1;
constexpr int kExitUsage = 2;
constexpr int kExitFileError = 3;

// Findings printed by check before the rest are only counted.
constexpr size_t kMaxFindingsShown = 200;

constexpr const char* kUsage =
    "usage: vorkndx [--height N] COMMAND INDEX [ARGUMENTS]\n"
    "Inspects, checks and mends an index file.\n"
    "  check INDEX [DATAFILE]   check every invariant of the file; with DATAFILE also that the\n"
    "                           index holds exactly one key per record that carries a key (an\n"
    "                           index of the first records only: \"sound; covers records 1-n\")\n"
    "  stats INDEX              header fields, depth, node count, free-list length, fill\n"
    "  list INDEX [--reverse]   every key in key order (--reverse: descending)\n"
    "  find INDEX KEY           the key, if stored (a key is the key text and the record number)\n"
    "  find --text INDEX TEXT   the keys of every record whose key text is TEXT\n"
    "  prefix INDEX KEY         every key that begins with KEY\n"
    "  delete INDEX KEY...      remove the keys (the one command that writes); refused on an\n"
    "                           index that check finds unsound, unless --force\n"
    "A line of output is a key's bytes in lower-case hexadecimal, a blank, its data value;\n"
    "for a data record's key then its key text and record number: ... 255 \"001B3676\" record 255\n"
    "KEY is text, or hexadecimal after 0x (0x41420d). Key length and order come from the file.\n"
    "  --height N   height factor of the engine (default 10: trees of up to 9 levels)\n"
    "  --text       find: KEY is a key text, taken as it is\n"
    "  --force      delete: skip the check, work on an unsound index all the same\n"
    "  -h, --help   this text\n"
    "  --version    the version line\n"
    "Exit: 0 done, 1 not found, check failed, delete refused or output not written, 2 usage\n"
    "error, 3 unreadable or not an index.\n";

int usageError(const std::string& message) {
  std::fprintf(stderr, "vorkndx: %s\n", message.c_str());
  std::fputs("Try 'vorkndx --help'.\n", stderr);
  return kExitUsage;
}

int fileError(const std::string& message) {
  std::fprintf(stderr, "vorkndx: %s\n", message.c_str());
  return kExitFileError;
}

// A key text as the output shows it: printable ASCII as it is, every other byte (and the
// backslash and the quote that frame it) as \xHH.
std::string shownText(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E || c == '\\' || c == '"') {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

// The line of one key: hexadecimal bytes, a blank, the data value in decimal; then, for the key
// of a data record (its key text and the data value as record number), the text in quotes and
// the record number: 3030314233363736ff000000 255 "001B3676" record 255.
void printKey(std::string_view key, int32_t dataValue) {
  const std::optional<std::string_view> text = rozudida::dbfiles::indexKeyText(key, dataValue);
  if (!text) {
    std::printf("%s %d\n", hexText(key).c_str(), static_cast<int>(dataValue));
    return;
  }
  std::printf("%s %d \"%s\" record %d\n", hexText(key).c_str(), static_cast<int>(dataValue),
              shownText(*text).c_str(), static_cast<int>(dataValue));
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// KEY as given on the command line: text, or an even number of hexadecimal digits after "0x".
std::optional<std::string> parseKey(std::string_view argument) {
  if (argument.size() < 2 || argument[0] != '0' || (argument[1] != 'x' && argument[1] != 'X')) {
    return std::string(argument);
  }
  const std::string_view digits = argument.substr(2);
  if (digits.size() % 2 != 0) {
    return std::nullopt;
  }
  std::string key;
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int high = hexDigit(digits[i]);
    const int low = hexDigit(digits[i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    key.push_back(static_cast<char>(high * 16 + low));
  }
  return key;
}

struct Options {
  uint16_t heightFactor = kDefaultHeightFactor;
  bool reverse = false;
  bool force = false;              // delete without checking the file first
  bool text = false;               // find: KEY is a key text, whatever the record number
  std::vector<std::string> words;  // the command and its operands
};

// --------------------------------------------------------------------------------------------
// check

int runCheck(FileSystem& files, const Options& options) {
  const std::string& indexName = options.words[1];
  const std::optional<std::string> dataName =
      options.words.size() == 3 ? std::optional<std::string>(options.words[2]) : std::nullopt;
  const IndexCheck check = checkIndex(files, indexName, dataName, options.heightFactor);
  if (!check.unusable.empty()) {
    return fileError(check.unusable);
  }
  size_t shown = 0;
  uint64_t total = check.report.findings.size();
  for (const auto& finding : check.report.findings) {
    std::printf("%s\n", rozudida::btree::describeFinding(finding).c_str());
    ++shown;
  }
  bool truncated = check.report.truncated;

  const rozudida::btree::IndexShape& shape = check.report.shape;
  if (check.report.sound() && check.data && check.data->failure.empty() && check.data->coveredRecords) {
    // An index pass that stopped early: its findings would be the millions of keys after it.
    const DataComparison& data = *check.data;
    const int32_t first = *data.coveredRecords + 1;
    const std::string missing = first == data.recordCount
                                    ? "the key of record " + std::to_string(first) + " is missing"
                                    : "the keys of records " + std::to_string(first) + " to " +
                                          std::to_string(data.recordCount) + " are missing";
    std::printf("%s: sound; %s: %llu keys in %u nodes, depth %u, %u free nodes; not complete: %s\n",
                indexName.c_str(), rozudida::btree::coverageText(data).c_str(),
                static_cast<unsigned long long>(shape.keyCount), shape.treeNodes, shape.depth,
                shape.freeNodes, missing.c_str());
    return kExitNotFound;
  }
  if (check.data) {
    const DataComparison& data = *check.data;
    if (!data.failure.empty()) {
      // A structure that the validator already faulted may well stop the engine: say both.
      std::printf("%s\n", data.failure.c_str());
      if (total == 0) {
        std::printf("%s: the data file could not be compared\n", indexName.c_str());
        return kExitFileError;
      }
    }
    for (const std::string& line : data.findings) {
      if (shown < kMaxFindingsShown) {
        std::printf("%s\n", line.c_str());
        ++shown;
      } else {
        truncated = true;
      }
    }
    truncated = truncated || data.findingCount > data.findings.size();
    total += data.findingCount;
  }

  if (total != 0 || truncated) {
    std::printf("%s: not sound: %llu finding%s%s\n", indexName.c_str(),
                static_cast<unsigned long long>(total), total == 1 ? "" : "s",
                truncated ? " (more not shown)" : "");
    return kExitNotFound;
  }
  const std::string dataSummary = check.data ? check.data->summary : std::string();
  std::printf("%s: sound: %llu keys in %u nodes, depth %u, %u free nodes%s%s\n", indexName.c_str(),
              static_cast<unsigned long long>(shape.keyCount), shape.treeNodes, shape.depth, shape.freeNodes,
              dataSummary.empty() ? "" : "; ", dataSummary.c_str());
  return kExitOk;
}

// --------------------------------------------------------------------------------------------
// stats

int runStats(FileSystem& files, const Options& options) {
  const std::string& indexName = options.words[1];
  const rozudida::btree::IndexReport report = rozudida::btree::validateIndexFile(files, indexName);
  if (const std::string refusal = unusableIndexFile(report, files, indexName); !refusal.empty()) {
    return fileError(refusal);
  }
  const rozudida::btree::IndexShape& s = report.shape;
  const uint64_t slots = uint64_t{s.treeNodes} * 2 * s.header.order;
  std::printf("file               %s\n", indexName.c_str());
  std::printf("length             %lld\n", static_cast<long long>(s.fileLength));
  std::printf("nextNodePosition   %u\n", s.header.nextNodePosition);
  std::printf("rootPosition       %u\n", s.header.rootPosition);
  std::printf("freeListHead       %u\n", s.header.freeListHead);
  std::printf("keyLength          %u\n", s.header.keyLength);
  std::printf("order              %u\n", s.header.order);
  std::printf("nodeSize           %u\n", s.nodeSize);
  std::printf("depth              %u\n", s.depth);
  std::printf("nodes              %u (%u in the tree, %u leaves, %u free)\n", s.nodeSlots, s.treeNodes,
              s.leafNodes, s.freeNodes);
  std::printf("free list          %u\n", s.freeNodes);
  std::printf("keys               %llu\n", static_cast<unsigned long long>(s.keyCount));
  if (s.treeNodes == 0) {
    std::printf("fill               empty tree\n");
  } else {
    std::printf(
        "fill               %.1f%% (%llu of %llu entry slots; %u to %u entries a node, "
        "the root included)\n",
        100.0 * static_cast<double>(s.keyCount) / static_cast<double>(slots),
        static_cast<unsigned long long>(s.keyCount), static_cast<unsigned long long>(slots), s.minFill,
        s.maxFill);
  }
  std::printf("findings           %zu%s\n", report.findings.size(),
              report.findings.empty() ? "" : " (see vorkndx check)");
  return kExitOk;
}

// --------------------------------------------------------------------------------------------
// list, find, prefix, delete

int runList(FileSystem& files, const Options& options) {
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

int runFind(FileSystem& files, const Options& options, const std::string& key) {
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
    std::fprintf(stderr, "vorkndx: %s: no key %s\n", index.name().c_str(), hexText(stored).c_str());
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
int runPrefix(FileSystem& files, const Options& options, const std::string& prefix) {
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
    std::fprintf(stderr, "vorkndx: %s: no key of key text \"%s\"\n", index.name().c_str(),
                 shownText(text).c_str());
  } else if (found == 0) {
    std::fprintf(stderr, "vorkndx: %s: no key begins with %s\n", index.name().c_str(),
                 hexText(std::string_view(prefix).substr(0, index.keyLength())).c_str());
  }
  if (const std::string failure = index.close(); !failure.empty()) {
    return fileError(failure);
  }
  return found != 0 ? kExitOk : kExitNotFound;
}

int runDelete(FileSystem& files, const Options& options, const std::vector<std::string>& keys) {
  if (!options.force) {
    const std::string& indexName = options.words[1];
    rozudida::platform::ReadOnlyFileSystem readOnly(files);
    const rozudida::btree::IndexReport report = rozudida::btree::validateIndexFile(readOnly, indexName);
    if (const std::string refusal = unusableIndexFile(report, readOnly, indexName); !refusal.empty()) {
      return fileError(refusal);
    }
    if (!report.sound() && !report.findings.empty()) {
      std::fprintf(
          stderr,
          "vorkndx: %s: not sound, nothing deleted: %s (see vorkndx check; --force deletes all the same)\n",
          indexName.c_str(), rozudida::btree::describeFinding(report.findings.front()).c_str());
      return kExitNotFound;
    }
  }
  OpenedIndex index(files, options.words[1]);
  if (const std::string failure = index.open(options.heightFactor, true); !failure.empty()) {
    return fileError(failure);
  }
  bool anyMissing = false;
  for (const std::string& key : keys) {
    std::string stored = key;
    stored.resize(index.keyLength(), ' ');
    int32_t value = 0;
    const BtreeStatus status = index.engine.btreeDelete(key, index.area(), value);
    if (status == BtreeStatus::Ok) {
      std::printf("deleted %s %d\n", hexText(stored).c_str(), static_cast<int>(value));
    } else if (status == BtreeStatus::NotFound) {
      std::printf("missing %s\n", hexText(stored).c_str());
      anyMissing = true;
    } else {
      // What was written before the failure stays written; the file still opens.
      std::fflush(stdout);
      return fileError(engineFailure(index.name() + ": delete " + hexText(stored), status));
    }
  }
  if (const std::string failure = index.close(); !failure.empty()) {
    return fileError(failure);
  }
  return anyMissing ? kExitNotFound : kExitOk;
}

// --------------------------------------------------------------------------------------------
// command line

bool parseHeight(std::string_view text, uint16_t& height) {
  if (text.empty() || text.size() > 5 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const unsigned long value = std::strtoul(std::string(text).c_str(), nullptr, 10);
  if (value < 1 || value > 65535) {
    return false;
  }
  height = static_cast<uint16_t>(value);
  return true;
}

int run(int argc, char** argv) {
  Options options;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A word may start with one "-" (a key such as -1): of those only -h is an option.
    if (optionsEnded || ((arg.size() < 2 || arg.substr(0, 2) != "--") && arg != "-h")) {
      options.words.emplace_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    } else if (arg == "--version") {
      std::printf("vorkndx %.*s\n", static_cast<int>(rozudida::driver::kVersion.size()),
                  rozudida::driver::kVersion.data());
      return kExitOk;
    } else if (arg == "--reverse") {
      options.reverse = true;
    } else if (arg == "--force") {
      options.force = true;
    } else if (arg == "--text") {
      options.text = true;
    } else if (arg == "--height" || arg.substr(0, 9) == "--height=") {
      std::string_view value;
      if (arg == "--height") {
        if (i + 1 >= argc) {
          return usageError("--height needs a number");
        }
        value = argv[++i];
      } else {
        value = arg.substr(9);
      }
      if (!parseHeight(value, options.heightFactor)) {
        return usageError("--height needs a number from 1 to 65535, not '" + std::string(value) + "'");
      }
    } else {
      return usageError("unknown option '" + std::string(arg) + "'");
    }
  }
  if (options.words.empty()) {
    return usageError("no command given");
  }
  const std::string& command = options.words[0];
  const size_t operands = options.words.size() - 1;
  struct Arity {
    const char* name;
    size_t least;
    size_t most;
  };
  static constexpr Arity kCommands[] = {
      {"check", 1, 2}, {"stats", 1, 1},  {"list", 1, 1},
      {"find", 2, 2},  {"prefix", 2, 2}, {"delete", 2, SIZE_MAX},
  };
  const Arity* arity = nullptr;
  for (const Arity& a : kCommands) {
    if (command == a.name) {
      arity = &a;
    }
  }
  if (arity == nullptr) {
    return usageError("unknown command '" + command + "'");
  }
  if (operands < arity->least || operands > arity->most) {
    return usageError(command + ": wrong number of arguments");
  }
  if (options.reverse && command != "list") {
    return usageError("--reverse belongs to list only");
  }
  if (options.force && command != "delete") {
    return usageError("--force belongs to delete only");
  }
  if (options.text && command != "find") {
    return usageError("--text belongs to find only");
  }
  std::vector<std::string> keys;
  for (size_t i = 2; i < options.words.size() && command != "check"; ++i) {
    // A key text is taken as it is: "0x" starts no hexadecimal there.
    const std::optional<std::string> key = options.text ? options.words[i] : parseKey(options.words[i]);
    if (!key) {
      return usageError("'" + options.words[i] + "' is no key: 0x needs pairs of hexadecimal digits");
    }
    keys.push_back(*key);
  }

  rozudida::platform::HostFileSystem host(".");
  if (command == "delete") {
    return runDelete(host, options, keys);
  }
  rozudida::platform::ReadOnlyFileSystem files(host);
  if (command == "check") {
    return runCheck(files, options);
  }
  if (command == "stats") {
    return runStats(files, options);
  }
  if (command == "list") {
    return runList(files, options);
  }
  if (command == "find" && !options.text) {
    return runFind(files, options, keys[0]);
  }
  return runPrefix(files, options, keys[0]);
}

}  // namespace

int main(int argc, char** argv) {
  rozudida::platform::StandardOutput output;
  return output.close("vorkndx", run(argc, argv));
}
