// End-to-end tests of vorkndx: command lines against index files built here with the engine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "btree/index_validator.h"
#include "e2e_support.h"
#include "host/host_file_system.h"
#include "system_call_trace.h"
#include "temp_dir.h"

namespace rozudida::vorkndx_test {
namespace {

using btree::BtreeEngine;
using btree::BtreeStatus;
using btree::BtreeWorkArea;
using e2e::linesOf;

// The index key of data record n: the key text, then n as four bytes, least significant first.
std::string recordKey(const std::string& text, uint32_t n) {
  std::string key = text;
  for (int i = 0; i < 4; ++i) {
    key.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  }
  return key;
}

// A 38-byte record with this key text (padded with blanks to eight bytes).
std::string dataRecord(std::string keyText, const std::string& name) {
  keyText.resize(8, ' ');
  std::string record = "HEAD" + keyText + name;
  record.resize(38, '.');
  return record;
}

uint32_t u32At(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<uint8_t>(bytes.at(offset + static_cast<size_t>(i)));
  }
  return value;
}

struct RunResult {
  int exitCode = -1;  // -1 when the command did not exit normally
  std::string out;
  std::string err;
};

RunResult runShell(const std::string& command) {
  e2e::CommandResult run = e2e::runCommand(command);
  return {run.exitCode, std::move(run.output), {}};
}

class VorkndxTest : public ::testing::Test {
 protected:
  void SetUp() override { ROZUDIDA_REQUIRE_BINARIES(); }

  // Writes an index of key length K and order M holding `keys` (each padded by the engine).
  void buildIndex(const std::string& name, uint16_t keyLength, uint16_t order,
                  const std::vector<std::pair<std::string, int32_t>>& keys) {
    platform::HostFileSystem files(dir.path());
    BtreeEngine engine(files);
    std::vector<uint16_t> words(btree::btreeWorkAreaWords(keyLength, order, btree::kDefaultHeightFactor), 0);
    BtreeWorkArea area(words);
    ASSERT_EQ(engine.btreeOpen(name, keyLength, order, 10, area), BtreeStatus::Ok);
    for (const auto& [key, value] : keys) {
      int32_t v = value;
      ASSERT_EQ(engine.btreeInsert(key, area, v), BtreeStatus::Ok) << key;
    }
    ASSERT_EQ(engine.btreeClose(area), 0);
  }

  // The small index: key length 4, order 1, so that five keys already make two levels.
  void buildSmall() {
    buildIndex("SMALL.NDX", 4, 1,
               {{"ABD", 3}, {"AB", 1}, {"B", 4}, {"ABC", 2}, {"\xFF\xFF\xFF\xFF", 5}, {"A", 6}});
  }

  // The key text of record n of DATA.DAT; empty for the records without a key (every seventh).
  // Texts repeat every 40 records.
  static std::string keyTextOf(int n) {
    if (n % 7 == 0) {
      return {};
    }
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>((n % 40 + 1) * 2654435761u));
    return text;
  }

  // DATA.DAT of `count` records, and `index` over it, built as the rebuild builds it, with the
  // keys of the records up to `indexedUpTo` (an index pass stopped after that record).
  void buildDataAndIndex(int count, const std::string& index = "BIG.NDX", int indexedUpTo = INT32_MAX) {
    std::string data;
    std::vector<std::pair<std::string, int32_t>> keys;
    for (int n = 1; n <= count; ++n) {
      const std::string text = keyTextOf(n);
      data += dataRecord(text.empty() ? "00000000" : text, "ARC" + std::to_string(n) + ".ZIP");
      if (!text.empty() && n <= indexedUpTo) {
        keys.emplace_back(recordKey(text, static_cast<uint32_t>(n)), n);
      }
    }
    dir.write("DATA.DAT", data);
    buildIndex(index, 12, 20, keys);
  }

  RunResult vorkndx(const std::string& arguments) {
    RunResult result =
        runShell("cd " + e2e::shellQuoted(dir.path()) + " && " +
                 e2e::shellQuoted(e2e::binDirectory() + "/vorkndx") + " " + arguments + " 2>stderr.txt");
    result.err = dir.read("stderr.txt");
    return result;
  }

  testing::TempDir dir;
};

// Lines of the small index, in key order.
constexpr const char* kSmallLines[] = {
    "41202020 6", "41422020 1", "41424320 2", "41424420 3", "42202020 4", "ffffffff 5",
};

std::string joined(std::vector<std::string> lines, bool reverse = false) {
  if (reverse) {
    std::reverse(lines.begin(), lines.end());
  }
  std::string text;
  for (const std::string& line : lines) {
    text += line + "\n";
  }
  return text;
}

std::vector<std::string> smallLines(std::initializer_list<int> indexes) {
  std::vector<std::string> lines;
  for (int i : indexes) {
    lines.emplace_back(kSmallLines[i]);
  }
  return lines;
}

TEST_F(VorkndxTest, CommandTableOnASmallIndex) {
  buildSmall();
  dir.write("SHORT.NDX", std::string(10, '\0'));
  // K and M that no work area can hold.
  dir.write("WILD.NDX", std::string("\x10\0\0\0\0\0\0\0\0\0\0\0\xFF\xFF\xFF\xFF", 16));
  // A header that the engine refuses: nextNodePosition 17 is no node boundary.
  dir.write("SKEW.NDX", std::string("\x11\0\0\0\0\0\0\0\0\0\0\0\x0C\0\x14\0", 16));
  dir.write("TEXT.NDX", "this is not an index file at all, just text\n");
  const std::string all = joined(smallLines({0, 1, 2, 3, 4, 5}));

  struct Case {
    const char* arguments;
    std::string out;  // the whole standard output
    int exitCode;
    const char* errHas;  // a text standard error must contain ("" for none expected)
  };
  const Case cases[] = {
      {"list SMALL.NDX", all, 0, ""},
      {"list small.ndx --reverse", joined(smallLines({0, 1, 2, 3, 4, 5}), true), 0, ""},
      {"find SMALL.NDX AB", "41422020 1\n", 0, ""},
      {"find SMALL.NDX 0x41424320", "41424320 2\n", 0, ""},
      {"find SMALL.NDX 0xffffffff", "ffffffff 5\n", 0, ""},
      {"find SMALL.NDX 'ABD XYZ'", "41424420 3\n", 0, ""},  // cut to the key length
      {"find SMALL.NDX ABE", "", 1, "no key 41424520"},
      {"prefix SMALL.NDX AB", joined(smallLines({1, 2, 3})), 0, ""},
      {"prefix SMALL.NDX 0x4142", joined(smallLines({1, 2, 3})), 0, ""},
      {"prefix SMALL.NDX A", joined(smallLines({0, 1, 2, 3})), 0, ""},
      {"prefix SMALL.NDX ''", all, 0, ""},
      {"prefix SMALL.NDX C", "", 1, "no key begins with 43"},
      {"--height 2 list SMALL.NDX", "", 3, "height factor"},
      {"--height=3 find SMALL.NDX B", "42202020 4\n", 0, ""},
      {"list MISSING.NDX", "", 3, "MISSING.NDX: cannot open the file: No such file or directory"},
      {"check MISSING.NDX", "", 3, "MISSING.NDX: cannot open the file: No such file or directory"},
      {"find SHORT.NDX A", "", 3, "not an index file: fewer than 16 bytes"},
      {"list WILD.NDX", "", 3, "not an index file: key length 65535 and order 65535"},
      {"list SKEW.NDX", "", 3, "not an index file: the engine refuses its header"},
      {"stats TEXT.NDX", "", 3, "not an index file"},
      // check refuses what is no index as stats and list do, before any finding.
      {"check SHORT.NDX", "", 3, "SHORT.NDX: not an index file: header: expected 16 bytes, found 10"},
      {"check WILD.NDX", "", 3, "WILD.NDX: not an index file: keyLength and order"},
      {"check TEXT.NDX", "", 3, "not an index file"},
      {"", "", 2, "no command given"},
      {"frobnicate SMALL.NDX", "", 2, "unknown command 'frobnicate'"},
      {"list", "", 2, "list: wrong number of arguments"},
      {"find SMALL.NDX", "", 2, "find: wrong number of arguments"},
      {"stats SMALL.NDX extra", "", 2, "stats: wrong number of arguments"},
      {"find SMALL.NDX 0x414", "", 2, "'0x414' is no key"},
      {"find SMALL.NDX 0x4g", "", 2, "'0x4g' is no key"},
      {"find SMALL.NDX AB --reverse", "", 2, "--reverse belongs to list only"},
      {"list SMALL.NDX --force", "", 2, "--force belongs to delete only"},
      {"check SMALL.NDX --text --reverse", "", 2, "--reverse belongs to list only"},  // told first
      {"--height 0 list SMALL.NDX", "", 2, "--height needs a number from 1 to 65535"},
      {"list SMALL.NDX --height", "", 2, "--height needs a number"},
      {"list SMALL.NDX --fast", "", 2, "unknown option '--fast'"},
  };
  const std::string before = dir.read("SMALL.NDX");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const RunResult result = vorkndx(c.arguments);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_NE(result.err.find(c.errHas), std::string::npos) << result.err;
    if (c.exitCode != 2 && std::string_view(c.errHas).empty()) {
      EXPECT_EQ(result.err, "");
    }
  }
  // Nothing above writes: the index is unchanged and no missing file was created.
  EXPECT_EQ(dir.read("SMALL.NDX"), before);
  EXPECT_FALSE(dir.exists("MISSING.NDX"));
  EXPECT_EQ(dir.read("SHORT.NDX"), std::string(10, '\0'));
}

TEST_F(VorkndxTest, HelpGoesToStandardOutput) {
  const RunResult result = vorkndx("--help");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out.rfind("usage: vorkndx", 0), 0u) << result.out;
  EXPECT_NE(result.out.find("delete INDEX KEY..."), std::string::npos);
  EXPECT_EQ(result.err, "");
}

TEST_F(VorkndxTest, DeleteReportsEachKeyAndKeepsTheFileSound) {
  buildSmall();
  RunResult result = vorkndx("delete SMALL.NDX AB 0x5a5a ABD");
  EXPECT_EQ(result.out, "deleted 41422020 1\nmissing 5a5a2020\ndeleted 41424420 3\n");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(vorkndx("list SMALL.NDX").out, joined(smallLines({0, 2, 4, 5})));
  result = vorkndx("check SMALL.NDX");
  EXPECT_EQ(result.exitCode, 0) << result.out;

  result = vorkndx("delete SMALL.NDX A ABC B 0xffffffff");
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(vorkndx("list SMALL.NDX").out, "");
  result = vorkndx("stats SMALL.NDX");
  EXPECT_NE(result.out.find("rootPosition       0\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("fill               empty tree\n"), std::string::npos) << result.out;
  EXPECT_EQ(vorkndx("check SMALL.NDX").exitCode, 0);
  EXPECT_EQ(vorkndx("delete MISSING.NDX A").exitCode, 3);
  EXPECT_FALSE(dir.exists("MISSING.NDX"));
}

// A delete that has ended has put its changes on stable storage: a power cut after it loses none.
TEST_F(VorkndxTest, DeleteFlushesTheIndexBeforeItEnds) {
  if (!e2e::straceWorks()) {
    GTEST_SKIP() << "strace is missing or may not trace here";
  }
  buildSmall();
  const RunResult result =
      runShell("cd " + e2e::shellQuoted(dir.path()) + " && " +
               e2e::underStrace("-f -qq -o trace.txt -e trace=openat,fdatasync,fsync") +
               e2e::shellQuoted(e2e::binDirectory() + "/vorkndx") + " delete SMALL.NDX AB >/dev/null");
  ASSERT_EQ(result.exitCode, 0);
  const std::vector<e2e::Call> calls = e2e::callsOf(dir.read("trace.txt"));
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const e2e::Call& call) {
    return (call.name == "fdatasync" || call.name == "fsync") && call.succeeded &&
           call.path.ends_with("SMALL.NDX");
  }));
}

// The reading commands, with the output each gives on the index of buildDataAndIndex(100).
struct ReadingRun {
  std::string arguments;
  RunResult before;
};

std::vector<ReadingRun> readingRuns() {
  std::vector<ReadingRun> runs;
  for (const char* arguments : {"list BIG.NDX", "list BIG.NDX --reverse", "stats BIG.NDX",
                                "check BIG.NDX DATA.DAT", "prefix BIG.NDX 0x", "find BIG.NDX 0x00"}) {
    runs.push_back({arguments, {}});
  }
  return runs;
}

constexpr const char* kNeedsWriteAccess =
    "BIG.NDX: cannot open the file for writing; delete needs write access";

// Mode 0444 stops even root's writes through the host file system, which refuses write access
// to a file without write permission bits: these commands only work if they open for reading.
TEST_F(VorkndxTest, ReadingCommandsWorkOnAFileOfMode0444AndLeaveItAsItWas) {
  buildDataAndIndex(100);
  std::vector<ReadingRun> runs = readingRuns();
  for (ReadingRun& run : runs) {
    run.before = vorkndx(run.arguments);
  }
  ASSERT_EQ(::chmod(dir.file("BIG.NDX").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir.file("DATA.DAT").c_str(), 0444), 0);
  struct stat before {};
  ASSERT_EQ(::stat(dir.file("BIG.NDX").c_str(), &before), 0);
  const std::string bytes = dir.read("BIG.NDX");

  for (const ReadingRun& run : runs) {
    SCOPED_TRACE(run.arguments);
    const RunResult result = vorkndx(run.arguments);
    EXPECT_EQ(result.exitCode, run.before.exitCode) << result.err;
    EXPECT_EQ(result.out, run.before.out);
    EXPECT_EQ(result.err, run.before.err);
  }
  EXPECT_EQ(runs[0].before.exitCode, 0);
  EXPECT_EQ(runs[3].before.exitCode, 0) << runs[3].before.out;
  EXPECT_EQ(runs[5].before.exitCode, 1);  // no such key: a find that reads and misses

  const RunResult deleted = vorkndx("delete BIG.NDX 0x00");
  EXPECT_EQ(deleted.exitCode, 3);
  EXPECT_EQ(deleted.out, "");
  EXPECT_NE(deleted.err.find(kNeedsWriteAccess), std::string::npos) << deleted.err;

  struct stat after {};
  ASSERT_EQ(::stat(dir.file("BIG.NDX").c_str(), &after), 0);
  EXPECT_EQ(dir.read("BIG.NDX"), bytes);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mode & 07777, 0444u);
}

// A read-only medium, made by a read-only bind mount of the directory in a mount namespace of
// its own (root only; skipped elsewhere). The files keep their write permission bits, so only
// the kernel's refusal of every write stands between the tool and the file.
TEST_F(VorkndxTest, ReadingCommandsWorkOnAReadOnlyMedium) {
  if (e2e::runCommand("unshare -m mount --bind -o ro / / 2>/dev/null").exitCode != 0) {
    GTEST_SKIP() << "no read-only bind mount here (needs root and unshare)";
  }
  buildDataAndIndex(100);
  const std::string bytes = dir.read("BIG.NDX");
  const auto onReadOnlyMount = [&](const std::string& arguments) {
    const std::string inner = "mount --bind -o ro " + e2e::shellQuoted(dir.path()) + " " +
                              e2e::shellQuoted(dir.path()) + " && cd " + e2e::shellQuoted(dir.path()) +
                              " && " + e2e::shellQuoted(e2e::binDirectory() + "/vorkndx") + " " + arguments +
                              " 2>&1";
    return e2e::runCommand("unshare -m sh -c " + e2e::shellQuoted(inner));
  };
  for (const ReadingRun& run : readingRuns()) {
    SCOPED_TRACE(run.arguments);
    const RunResult expected = vorkndx(run.arguments);
    const e2e::CommandResult result = onReadOnlyMount(run.arguments);
    EXPECT_EQ(result.exitCode, expected.exitCode);
    EXPECT_EQ(result.output, expected.out + expected.err);
  }
  const e2e::CommandResult deleted = onReadOnlyMount("delete BIG.NDX 0x00");
  EXPECT_EQ(deleted.exitCode, 3);
  EXPECT_NE(deleted.output.find(kNeedsWriteAccess), std::string::npos) << deleted.output;
  EXPECT_EQ(onReadOnlyMount("list NOSUCH.NDX").exitCode, 3);
  EXPECT_EQ(dir.read("BIG.NDX"), bytes);
}

TEST_F(VorkndxTest, CheckAgainstTheDataFile) {
  buildDataAndIndex(300);
  const std::string before = dir.read("BIG.NDX");
  RunResult result = vorkndx("check BIG.NDX DATA.DAT");
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  // 300 records, 42 of them (every seventh) without a key.
  EXPECT_EQ(result.out,
            "BIG.NDX: sound: 258 keys in 9 nodes, depth 2, 0 free nodes; matches DATA.DAT: 258 keys "
            "for 300 records (42 without a key)\n");

  result = vorkndx("stats BIG.NDX");
  EXPECT_EQ(result.exitCode, 0);
  for (const char* line : {"keyLength          12\n", "order              20\n", "nodeSize           810\n",
                           "depth              2\n", "keys               258\n", "free list          0\n",
                           "findings           0\n"}) {
    EXPECT_NE(result.out.find(line), std::string::npos) << line << result.out;
  }

  // The list walks all keys in ascending order, and --reverse gives the same lines backwards.
  const RunResult forward = vorkndx("list BIG.NDX");
  const RunResult backward = vorkndx("list BIG.NDX --reverse");
  const std::vector<std::string> lines = linesOf(forward.out);
  ASSERT_EQ(lines.size(), 258u);
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
    return a.substr(0, 24) < b.substr(0, 24);  // lower-case hex orders as the bytes do
  }));
  EXPECT_EQ(backward.out, joined(lines, true));
  EXPECT_EQ(dir.read("BIG.NDX"), before) << "a reading command changed the index";

  // A data file that no longer matches: record 2 given another key text, one more record.
  std::string data = dir.read("DATA.DAT");
  data.replace(38 + 4, 8, "DEADBEEF");
  data += dataRecord("0000FFFF", "NEW.ZIP");
  dir.write("OTHER.DAT", data);
  result = vorkndx("check BIG.NDX OTHER.DAT");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.out.find("record 2: key 444541444245454602000000: expected in the index, found missing"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("record 301: key 30303030464646462d010000: expected in the index, found missing"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find(": expected a record with this key, found none (data value 2)"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("BIG.NDX: not sound: 3 findings\n"), std::string::npos) << result.out;

  EXPECT_EQ(vorkndx("check BIG.NDX NOSUCH.DAT").exitCode, 3);
}

// list and find show beside the hex the key text and record number of a data record's key, and
// find --text finds every key of a key text, which a find of the text alone misses (a key is the
// text and the record number).
TEST_F(VorkndxTest, KeyTextsAndRecordNumbers) {
  buildDataAndIndex(300);
  const auto lineOf = [](int n) {
    const std::string key = recordKey(keyTextOf(n), static_cast<uint32_t>(n));
    return btree::hexText(key) + " " + std::to_string(n) + " \"" + keyTextOf(n) + "\" record " +
           std::to_string(n);
  };
  // The keys of the text of record 1, in key order: by the record-number bytes, lowest first.
  const std::string text = keyTextOf(1);
  std::vector<std::string> ofText;
  for (int n = 1; n <= 300; ++n) {
    if (keyTextOf(n) == text) {
      ofText.push_back(lineOf(n));
    }
  }
  std::sort(ofText.begin(), ofText.end());
  ASSERT_EQ(ofText.size(), 7u);
  struct Case {
    std::string arguments;
    std::string out;  // the whole standard output; "*" for 258 lines, the first record 1's
    int exitCode;
    std::string err;  // all of standard error
  };
  const Case cases[] = {
      {"find BIG.NDX 0x" + btree::hexText(recordKey(text, 1)), lineOf(1) + "\n", 0, ""},
      {"find --text BIG.NDX " + text, joined(ofText), 0, ""},
      {"find BIG.NDX " + text + " --text", joined(ofText), 0, ""},
      {"find --text BIG.NDX ' " + text + " '", joined(ofText), 0, ""},  // trimmed as key texts are
      {"find BIG.NDX " + text, "", 1, "vorkndx: BIG.NDX: no key " + btree::hexText(text + "    ") + "\n"},
      {"find --text BIG.NDX " + text.substr(0, 7), "", 1,
       "vorkndx: BIG.NDX: no key of key text \"" + text.substr(0, 7) + "\"\n"},
      {"find --text BIG.NDX 0x41", "", 1, "vorkndx: BIG.NDX: no key of key text \"0x41\"\n"},
      {"list --text BIG.NDX", "", 2, "vorkndx: --text belongs to find only\nTry 'vorkndx --help'.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const RunResult result = vorkndx(c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
  const std::vector<std::string> listed = linesOf(vorkndx("list BIG.NDX").out);
  ASSERT_EQ(listed.size(), 258u);
  EXPECT_NE(std::find(listed.begin(), listed.end(), lineOf(299)), listed.end());
}

// check against the data file on the index of an index pass that stopped after record n: sound,
// the records it covers, exit 1 as for any index that is not complete, and no findings.
TEST_F(VorkndxTest, CheckOfAPartialIndexSaysWhatItCovers) {
  struct Case {
    const char* name;
    int indexedUpTo;
    std::string verdict;  // how the last line starts
    std::string ends;     // how it ends
  };
  const std::string missing = "; not complete: the keys of records ";
  const Case cases[] = {
      {"stopped after record 100", 100, "PART.NDX: sound; covers records 1-100 of 300: 86 keys in ",
       missing + "101 to 300 are missing"},
      // Record 105 has no key: the index covers it too.
      {"stopped after record 104", 104, "PART.NDX: sound; covers records 1-105 of 300: 90 keys in ",
       missing + "106 to 300 are missing"},
      {"stopped before the first key", 0, "PART.NDX: sound; covers none of the 300 records: 0 keys in ",
       missing + "1 to 300 are missing"},
      {"the last key alone missing", 299, "PART.NDX: sound; covers records 1-299 of 300: 257 keys in ",
       "; not complete: the key of record 300 is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    buildDataAndIndex(300, "PART.NDX", c.indexedUpTo);
    const RunResult result = vorkndx("check PART.NDX DATA.DAT");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(linesOf(result.out).size(), 1u) << result.out;
    EXPECT_EQ(result.out.rfind(c.verdict, 0), 0u) << result.out;
    EXPECT_TRUE(result.out.ends_with(c.ends + "\n")) << result.out;
    EXPECT_EQ(vorkndx("check PART.NDX").exitCode, 0) << "sound on its own";
    ::remove(dir.file("PART.NDX").c_str());
  }
  // A key missing in the middle is no stopped pass: the findings as ever.
  buildDataAndIndex(300);
  std::string data = dir.read("DATA.DAT");
  data.replace(38 * 9 + 4, 8, "DEADBEEF");
  dir.write("DATA.DAT", data);
  const RunResult result = vorkndx("check BIG.NDX DATA.DAT");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.out.find("BIG.NDX: not sound: 2 findings\n"), std::string::npos) << result.out;
}

TEST_F(VorkndxTest, CheckFindsAWrongDataValue) {
  buildIndex("ONE.NDX", 12, 20, {{recordKey("ABCD", 1), 1}, {recordKey("ABCE", 2), 7}});
  dir.write("ONE.DAT", dataRecord("ABCD", "A.ZIP") + dataRecord("ABCE", "B.ZIP"));
  const RunResult result = vorkndx("check ONE.NDX ONE.DAT");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out,
            "record 2: key 414243450200000020202020: expected data value 2, found 7\n"
            "ONE.NDX: not sound: 1 finding\n");
}

TEST_F(VorkndxTest, CheckReportsStructuralFaults) {
  buildDataAndIndex(300);
  const std::string good = dir.read("BIG.NDX");
  // The first two keys of the leaf at 16 exchanged: the node's keys no longer ascend.
  std::string bytes = good;
  const std::string first = bytes.substr(16 + 10, 12);
  bytes.replace(16 + 10, 12, bytes.substr(16 + 10 + 20, 12));
  bytes.replace(16 + 10 + 20, 12, first);
  dir.write("BAD.NDX", bytes);
  RunResult result = vorkndx("check BAD.NDX");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.out.find("node 16: key order:"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("BAD.NDX: not sound:"), std::string::npos) << result.out;
  // The leaf at 16 claiming one entry fewer loses its last key, which the data file names.
  bytes = good;
  bytes[16 + 8] = static_cast<char>(static_cast<uint8_t>(bytes[16 + 8]) - 1);
  dir.write("LOST.NDX", bytes);
  result = vorkndx("check LOST.NDX DATA.DAT");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.out.find("expected in the index, found missing"), std::string::npos) << result.out;
  // A root whose second child link repeats its first: a walk meets that leaf's keys twice and
  // stops at the first key out of order instead of repeating them.
  bytes = good;
  const size_t root = u32At(bytes, 4);
  bytes.replace(root + 10 + 20 + 16, 4, bytes.substr(root + 10 + 16, 4));
  dir.write("LOOP.NDX", bytes);
  result = vorkndx("list LOOP.NDX");
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_NE(result.err.find("LOOP.NDX: corrupt index: the walk gave "), std::string::npos) << result.err;
  EXPECT_NE(vorkndx("check LOOP.NDX").out.find("reached twice"), std::string::npos);
  // A file longer than its header says, even by zero bytes only (space reserved ahead by a
  // writer that was killed), is not what its header describes.
  dir.write("LONG.NDX", good + std::string(810, '\0'));
  result = vorkndx("check LONG.NDX");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.out.find("trailing bytes: file length (zero bytes after the last node): expected " +
                            std::to_string(good.size()) + ", found " + std::to_string(good.size() + 810)),
            std::string::npos)
      << result.out;
  // stats still describes the file, and points at check.
  result = vorkndx("stats BAD.NDX");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.out.find("(see vorkndx check)"), std::string::npos) << result.out;
  // A file too short to be an index is no index, for check as for the others.
  dir.write("SHORT.NDX", "0123456789");
  result = vorkndx("check SHORT.NDX");
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("SHORT.NDX: not an index file"), std::string::npos) << result.err;
  EXPECT_EQ(vorkndx("check MISSING.NDX").exitCode, 3);
}

// delete checks the file first: on an index that check finds unsound it changes nothing and
// exits 1 with check's first finding, unless --force says the operator knows.
TEST_F(VorkndxTest, DeleteRefusesAnUnsoundIndexUnlessForced) {
  buildDataAndIndex(300);
  const std::string good = dir.read("BIG.NDX");
  const size_t root = u32At(good, 4);
  auto withLinkOf = [](std::string bytes, size_t at, uint32_t position) {
    for (int i = 0; i < 4; ++i) {
      bytes[at + static_cast<size_t>(i)] = static_cast<char>((position >> (8 * i)) & 0xFF);
    }
    return bytes;
  };
  auto withCountOf = [](std::string bytes, size_t node, uint16_t count) {
    bytes[node + 8] = static_cast<char>(count & 0xFF);
    bytes[node + 9] = static_cast<char>(count >> 8);
    return bytes;
  };
  std::string swapped = good;  // the first two keys of the leaf at 16 exchanged
  swapped.replace(16 + 10, 12, good.substr(16 + 10 + 20, 12));
  swapped.replace(16 + 10 + 20, 12, good.substr(16 + 10, 12));
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"a leaf whose keys are out of order", swapped},
      {"a node whose child link points at itself",
       withLinkOf(good, root + 10 + 16, static_cast<uint32_t>(root))},
      {"a root whose second child repeats its first",
       withLinkOf(good, root + 10 + 20 + 16, u32At(good, root + 10 + 16))},
      {"zero bytes past the last node", good + std::string(810, '\0')},
      // Underfull nodes from the file: the deletion's repair meets them with no assumption of
      // its own broken, so it ends with a status.
      {"the leaf at 16 cut to two entries", withCountOf(good, 16, 2)},
      {"the root cut to one entry", withCountOf(good, root, 1)},
  };
  // A key stored in every case: the first key of the walk of the sound file.
  const std::string firstLine = linesOf(vorkndx("list BIG.NDX").out).at(0);
  const std::string key = "0x" + firstLine.substr(0, firstLine.find(' '));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("BAD.NDX", c.bytes);
    const RunResult checked = vorkndx("check BAD.NDX");
    ASSERT_EQ(checked.exitCode, 1) << checked.out;
    const std::string firstFinding = linesOf(checked.out).at(0);
    RunResult result = vorkndx("delete BAD.NDX " + key);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "vorkndx: BAD.NDX: not sound, nothing deleted: " + firstFinding +
                              " (see vorkndx check; --force deletes all the same)\n");
    EXPECT_TRUE(dir.read("BAD.NDX") == c.bytes) << "the file is left as it was";
    // Forced, the engine works on it as before: whatever it does, it is no refusal, and it ends
    // with a status (deleted, missing, or the engine's failure), never by a signal.
    result = vorkndx("--force delete BAD.NDX " + key);
    EXPECT_EQ(result.err.find("not sound"), std::string::npos) << result.err;
    EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 1 || result.exitCode == 3)
        << result.exitCode << ": " << result.err;
  }
  // On a sound file the check lets the deletion through.
  const RunResult result = vorkndx("delete BIG.NDX " + key);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out.rfind("deleted ", 0), 0u) << result.out;
  EXPECT_EQ(vorkndx("check BIG.NDX DATA.DAT").exitCode, 1) << "the deleted key is now missing";
  EXPECT_EQ(vorkndx("--force list BIG.NDX").exitCode, 2);
}

TEST_F(VorkndxTest, RandomDeletionsKeepCheckPassing) {
  buildDataAndIndex(600);
  const RunResult listed = vorkndx("list BIG.NDX");
  std::vector<std::string> keys;
  for (const std::string& line : linesOf(listed.out)) {
    keys.push_back(line.substr(0, 24));
  }
  ASSERT_EQ(keys.size(), 515u);
  std::mt19937 random(7);
  std::shuffle(keys.begin(), keys.end(), random);
  // Delete in rounds of 60 keys, checking the whole structure after each round, until a few
  // remain; the rounds run every borrow and merge of order 20 and shrink the tree to a leaf.
  size_t left = keys.size();
  while (left > 10) {
    std::string arguments = "delete BIG.NDX";
    const size_t round = std::min<size_t>(60, left - 10);
    for (size_t i = 0; i < round; ++i) {
      arguments += " 0x" + keys[--left];
    }
    const RunResult deleted = vorkndx(arguments);
    ASSERT_EQ(deleted.exitCode, 0) << deleted.out << deleted.err;
    const RunResult checked = vorkndx("check BIG.NDX");
    ASSERT_EQ(checked.exitCode, 0) << checked.out;
    ASSERT_NE(checked.out.find("sound: " + std::to_string(left) + " keys"), std::string::npos) << checked.out;
  }
  std::vector<std::string> remaining(keys.begin(), keys.begin() + static_cast<ptrdiff_t>(left));
  std::sort(remaining.begin(), remaining.end());
  std::string expected;
  for (const std::string& key : remaining) {
    expected += key;
  }
  std::string walked;
  for (const std::string& line : linesOf(vorkndx("list BIG.NDX").out)) {
    walked += line.substr(0, 24);
  }
  EXPECT_EQ(walked, expected);
  EXPECT_NE(vorkndx("stats BIG.NDX").out.find("depth              1\n"), std::string::npos);
}

// The index that a merge run builds passes check against its data file, and lists both ways.
TEST_F(VorkndxTest, CheckPassesOnTheIndexOfAMergeRun) {
  e2e::makeSample(dir.file("VORK.DAT"), 3000, 1);
  e2e::makeSample(dir.file("OTHER.DAT"), 2000, 2);
  const RunResult merged =
      runShell("cd " + e2e::shellQuoted(dir.path()) + " && printf Y | " +
               e2e::shellQuoted(e2e::binDirectory() + "/rozudida") + " OTHER >/dev/null 2>&1");
  ASSERT_EQ(merged.exitCode, 0);
  ASSERT_TRUE(dir.exists("N-VORK.NDX"));
  const RunResult checked = vorkndx("check N-VORK.NDX N-VORK.DAT");
  EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
  EXPECT_NE(checked.out.find("matches N-VORK.DAT"), std::string::npos) << checked.out;
  const RunResult forward = vorkndx("list N-VORK.NDX");
  const RunResult backward = vorkndx("list N-VORK.NDX --reverse");
  EXPECT_EQ(forward.exitCode, 0);
  const std::vector<std::string> lines = linesOf(forward.out);
  EXPECT_GT(lines.size(), 4900u);
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
    return a.substr(0, 24) < b.substr(0, 24);
  }));
  EXPECT_EQ(backward.out, joined(lines, true));
}

}  // namespace
}  // namespace rozudida::vorkndx_test
