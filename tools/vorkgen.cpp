// vorkgen: writes a realistic data file of 38-byte records for demos, tests and benchmarks.
//
// Each record: 4 head bytes, the key text (eight upper-case hexadecimal digits: an archive's
// checksum, or "00000000" for a record without one), the name text (an 8.3 archive name padded
// with blanks to 12 bytes) and 14 tail bytes. Keys are drawn from a key space shared by every file
// made with the same --key-seed, so two files overlap as two real databases do; --duplicates makes
// a share of records repeat a key already in the file (the duplicates the system looks for).
// The same arguments always give the same bytes.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dbfiles/data_record.h"
#include "driver/version.h"
#include "host/host_file_system.h"
#include "host/standard_output.h"
#include "host/temporary_file_signals.h"
#include "platform/error_text.h"
#include "platform/file_system.h"
#include "platform/program_lines.h"

namespace {

// The head of every line on standard error.
constexpr std::string_view kProgramName = "vorkgen";

using rozudida::dbfiles::DataRecord;
constexpr size_t kRecordSize = rozudida::dbfiles::kDataRecordSize;

// splitmix64: small, fast, and the same sequence on every platform.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  uint64_t below(uint64_t bound) { return bound == 0 ? 0 : next() % bound; }
  bool chance(double share) { return static_cast<double>(next() >> 11) * 0x1.0p-53 < share; }

 private:
  uint64_t state_;
};

uint64_t mix(uint64_t x) { return Random(x).next(); }

struct Options {
  uint64_t records = 1000;
  uint64_t seed = 1;
  uint64_t keySeed = 1;
  uint64_t keySpace = uint64_t{1} << 32;
  double duplicates = 0.05;
  double noKey = 0.01;
  bool printable = false;
  bool sorted = true;
  bool force = false;  // replace an existing output file
  std::string output;
};

// Every line fits a terminal of 80 columns.
void usage(FILE* out) {
  std::fputs(
      "usage: vorkgen [options] FILE\n"
      "Writes FILE with realistic 38-byte database records.\n"
      "  --records N      number of records (default 1000, at most 50000000)\n"
      "  --seed S         seed of this file's records (default 1)\n"
      "  --key-seed K     seed of the key space; files with the same K share keys\n"
      "                   (default 1)\n"
      "  --key-space N    number of distinct possible keys (default 4294967296)\n"
      "  --duplicates F   share of records that repeat a key of this file\n"
      "                   (default 0.05)\n"
      "  --no-key F       share of records without a key, \"00000000\" (default 0.01)\n"
      "  --printable      head and tail bytes printable, never a line end\n"
      "  --unsorted       records in random order instead of key order\n"
      "  --force          replace FILE if it is a file or a link (without it, an\n"
      "                   existing FILE is refused)\n"
      "  -h, --help       this text\n"
      "  --version        the version line\n"
      "Exit: 0 done, 1 FILE not written (or it exists and --force is not given) or\n"
      "output not written, 2 usage error, 128+n ended by signal n.\n",
      out);
}

bool parseNumber(const char* text, uint64_t& value) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-') {
    return false;
  }
  value = parsed;
  return true;
}

bool parseShare(const char* text, double& value) {
  char* end = nullptr;
  const double parsed = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(parsed >= 0.0 && parsed <= 1.0)) {
    return false;
  }
  value = parsed;
  return true;
}

// 0: parsed; 1: --help or --version shown; 2: usage error.
int parseArguments(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const int at = i;
    const bool hasValue = i + 1 < argc;
    bool ok = true;
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 1;
    } else if (arg == "--version") {
      std::fputs(rozudida::platform::versionLine(kProgramName, rozudida::driver::kVersion).c_str(), stdout);
      return 1;
    } else if (arg == "--force") {
      options.force = true;
    } else if (arg == "--printable") {
      options.printable = true;
    } else if (arg == "--unsorted") {
      options.sorted = false;
    } else if (arg == "--records" && hasValue) {
      ok = parseNumber(argv[++i], options.records) && options.records <= 50'000'000;
    } else if (arg == "--seed" && hasValue) {
      ok = parseNumber(argv[++i], options.seed);
    } else if (arg == "--key-seed" && hasValue) {
      ok = parseNumber(argv[++i], options.keySeed);
    } else if (arg == "--key-space" && hasValue) {
      ok = parseNumber(argv[++i], options.keySpace) && options.keySpace >= 1 &&
           options.keySpace <= (uint64_t{1} << 32);
    } else if (arg == "--duplicates" && hasValue) {
      ok = parseShare(argv[++i], options.duplicates);
    } else if (arg == "--no-key" && hasValue) {
      ok = parseShare(argv[++i], options.noKey);
    } else if (!arg.empty() && arg[0] != '-' && options.output.empty()) {
      options.output = arg;
    } else {
      ok = false;
    }
    if (!ok) {
      if (at == i) {
        rozudida::platform::printErrorLine(kProgramName, "bad argument '" + std::string(argv[at]) + "'");
      } else {
        rozudida::platform::printErrorLine(kProgramName,
                                           "bad value '" + std::string(argv[i]) + "' for " + argv[at]);
      }
      usage(stderr);
      return 2;
    }
  }
  if (options.output.empty()) {
    rozudida::platform::printErrorLine(kProgramName, "no output FILE given");
    usage(stderr);
    return 2;
  }
  return 0;
}

// The checksum of the archive numbered `index` in the shared key space.
uint32_t checksumOf(uint64_t keySeed, uint64_t index) {
  return static_cast<uint32_t>(mix(keySeed * 0x100000001B3ULL ^ index));
}

void fillBytes(Random& random, char* out, size_t count, bool printable) {
  for (size_t i = 0; i < count; ++i) {
    const uint64_t r = random.next();
    out[i] = printable ? static_cast<char>(' ' + r % 95) : static_cast<char>(r & 0xFF);
  }
}

void fillName(Random& random, char* out) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
  static constexpr const char* kExtensions[] = {"ZIP", "ZIP", "ZIP", "ZIP", "ARC", "LZH"};
  const size_t length = 1 + random.below(8);
  size_t at = 0;
  for (size_t i = 0; i < length; ++i) {
    out[at++] = kLetters[random.below(sizeof kLetters - 1)];
  }
  out[at++] = '.';
  const char* extension = kExtensions[random.below(6)];
  std::memcpy(out + at, extension, 3);
  at += 3;
  std::memset(out + at, ' ', 12 - at);
}

// The advice after a refusal of an existing FILE.
constexpr std::string_view kForceAdvice = " (give --force to replace it)";

// What vorkgen could not do to its output: the words of its line, "vorkgen: WHAT FILE: REASON".
enum class Failed : uint8_t { Create, CreateBeside, Write, Replace, FlushDirectory };

std::string_view failedText(Failed failed) {
  switch (failed) {
    case Failed::Create: return "cannot create";
    case Failed::CreateBeside: return "cannot create a file beside";
    case Failed::Write: return "cannot write";
    case Failed::Replace: return "cannot replace";
    case Failed::FlushDirectory: return "cannot flush the directory of";
  }
  return {};
}

// The output file, written under a free name beside it (FILE.vorkgen-N) that takes the output's
// name once complete and on stable storage, the directory flushed after: so FILE is never a part
// of the file, not even after a power cut, and an existing file is never written into (it may be a
// live database, or a link to one). Until it has the name, the file is a temporary one
// (createTemporary): a signal that ends the run removes it. An existing FILE is refused, or with
// --force replaced by the whole new file; only a file or a link is replaced, never a device, a
// FIFO or a socket, which --force would otherwise turn into a file. The names are Linux's, as
// written: the file system resolves them so.
class OutputFile {
 public:
  OutputFile(rozudida::platform::FileSystem& files, const Options& options)
      : files_(files), name_(options.output), force_(options.force) {}
  ~OutputFile() {
    if (handle_ != rozudida::platform::kNoFile) {
      files_.close(handle_);
    }
    if (!written_.empty()) {
      (void)files_.remove(written_);  // not complete
    }
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False with a message on standard error when the file cannot be created.
  bool create() {
    if (force_ ? !replaceable() : taken()) {
      return false;
    }
    for (int n = 0; handle_ == rozudida::platform::kNoFile && n < 1000; ++n) {
      written_ = name_ + ".vorkgen-" + std::to_string(n);
      handle_ = files_.createTemporary(written_);
      if (handle_ == rozudida::platform::kNoFile && files_.lastError(rozudida::platform::kNoFile) != EEXIST) {
        break;
      }
    }
    if (handle_ == rozudida::platform::kNoFile) {
      written_.clear();
      fail(Failed::CreateBeside, std::strerror(files_.lastError(rozudida::platform::kNoFile)));
      return false;
    }
    return true;
  }

  // Appends whole records. False (with a message) when they could not all be stored.
  bool write(std::span<const std::byte> bytes) {
    const int32_t stored = files_.write(handle_, bytes);
    if (stored < 0 || static_cast<size_t>(stored) < bytes.size()) {
      // A short count is a full disk.
      const int error = files_.lastError(handle_);
      fail(Failed::Write, std::strerror(error != 0 ? error : ENOSPC));
      return false;
    }
    return true;
  }

  // Puts the file on stable storage, closes it and gives it the output's name (over the existing
  // file with --force), the directory flushed after. False (with a message) when it failed.
  bool complete() {
    const rozudida::platform::FileHandle handle = handle_;
    handle_ = rozudida::platform::kNoFile;
    const bool flushed = files_.flush(handle);
    const int flushError = files_.lastError(handle);
    const bool closed = files_.close(handle);
    if (!flushed || !closed) {
      fail(Failed::Write, std::strerror(!flushed ? flushError : files_.lastError(handle)));
      return false;
    }
    if (force_) {
      if (!replaceable()) {
        return false;
      }
      if (!files_.replace(written_, name_)) {
        fail(Failed::Replace, std::strerror(files_.lastError(rozudida::platform::kNoFile)));
        return false;
      }
    } else if (!files_.rename(written_, name_)) {
      // Refused when the name was taken meanwhile. A signal from here to the end still removes the
      // file, as the run has not completed.
      const int error = files_.lastError(rozudida::platform::kNoFile);
      fail(Failed::Create, std::strerror(error), error == EEXIST ? kForceAdvice : "");
      return false;
    }
    written_.clear();  // the output's own from here on, flushed or not
    if (!files_.flushDirectory(name_)) {
      fail(Failed::FlushDirectory, std::strerror(files_.lastError(rozudida::platform::kNoFile)));
      return false;
    }
    return true;
  }

  void fail(Failed failed, std::string_view reason, std::string_view advice = {}) const {
    rozudida::platform::printErrorLine(kProgramName, std::string(failedText(failed)) + " " + name_ + ": " +
                                                         std::string(reason) + std::string(advice));
  }

 private:
  // Without --force: whether the output's name stands for anything (a file, a directory, a link,
  // also one that leads nowhere), with a message when it does.
  bool taken() const {
    rozudida::platform::EntryKind kind{};
    if (files_.entryKind(name_, kind) != 0) {
      return false;  // nothing there, or nothing to tell: the rename says why it fails
    }
    fail(Failed::Create, std::strerror(EEXIST), kForceAdvice);
    return true;
  }

  // Whether --force may replace what the output's name stands for: nothing, a file or a link.
  // False, with a message, for a directory, a device, a FIFO or a socket.
  bool replaceable() const {
    rozudida::platform::EntryKind kind{};
    if (files_.entryKind(name_, kind) != 0) {
      return true;  // nothing there, or nothing to tell: the create or the rename says why it fails
    }
    if (kind == rozudida::platform::EntryKind::Directory) {
      fail(Failed::Replace, std::strerror(EISDIR));
      return false;
    }
    if (kind == rozudida::platform::EntryKind::Other) {
      fail(Failed::Replace, rozudida::platform::kNotRegularFile);
      return false;
    }
    return true;
  }

  rozudida::platform::FileSystem& files_;
  std::string name_;
  bool force_;
  rozudida::platform::FileHandle handle_ = rozudida::platform::kNoFile;
  std::string written_;  // the file this run created and has not completed; removed if it fails
};

// Records written at a time: writes this large go straight to the file.
constexpr size_t kRecordsPerWrite = 4096;

int generate(rozudida::platform::FileSystem& files, const Options& options) {
  Random random(options.seed);
  // Key indexes first, so that sorting them is cheap; records are then written in that order.
  std::vector<uint64_t> keys(options.records);
  for (uint64_t n = 0; n < options.records; ++n) {
    if (random.chance(options.noKey)) {
      keys[n] = UINT64_MAX;  // no key
    } else if (n > 0 && random.chance(options.duplicates)) {
      uint64_t earlier = keys[random.below(n)];
      keys[n] = earlier;
    } else {
      keys[n] = checksumOf(options.keySeed, random.below(options.keySpace));
    }
  }
  if (options.sorted) {
    // "00000000" sorts first; real keys by their hexadecimal text, which is their value.
    for (uint64_t& key : keys) {
      key = key == UINT64_MAX ? 0 : key + 1;
    }
    std::sort(keys.begin(), keys.end());
    for (uint64_t& key : keys) {
      key = key == 0 ? UINT64_MAX : key - 1;
    }
  }

  OutputFile output(files, options);
  if (!output.create()) {
    return 1;
  }
  DataRecord record;
  std::vector<std::byte> block(kRecordsPerWrite * kRecordSize);
  size_t filled = 0;
  for (const uint64_t key : keys) {
    fillBytes(random, reinterpret_cast<char*>(record.headBytes.data()), record.headBytes.size(),
              options.printable);
    if (key == UINT64_MAX) {
      std::memcpy(record.keyText.data(), rozudida::dbfiles::kNoKeyMarker.data(), 8);
    } else {
      char text[9];
      std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(key));
      std::memcpy(record.keyText.data(), text, 8);
    }
    fillName(random, record.nameText.data());
    fillBytes(random, reinterpret_cast<char*>(record.tailBytes.data()), record.tailBytes.size(),
              options.printable);
    rozudida::dbfiles::encodeDataRecord(record, std::span(block).subspan(filled).first<kRecordSize>());
    filled += kRecordSize;
    if (filled == block.size()) {
      if (!output.write(block)) {
        return 1;
      }
      filled = 0;
    }
  }
  if (filled > 0 && !output.write(std::span(block).first(filled))) {
    return 1;
  }
  return output.complete() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  rozudida::platform::StandardOutput output;
  // A run ended by a signal leaves no file of its own (temporary_file_signals.h).
  const rozudida::platform::TemporaryFileSignals signals;
  Options options;
  const int parsed = parseArguments(argc, argv, options);
  // Linux names, as the operator writes them: no old-platform matching of case or backslashes.
  rozudida::platform::HostFileSystem files(".", rozudida::platform::HostFileSystem::Names::AsWritten);
  const int status = parsed == 0 ? generate(files, options) : parsed == 1 ? 0 : 2;
  return output.close(kProgramName, status);
}
