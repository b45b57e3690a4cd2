// vorkgen: writes a realistic data file of 38-byte records for demos, tests and benchmarks.
//
// Each record: 4 head bytes, the key text (eight upper-case hexadecimal digits: an archive's
// checksum, or "00000000" for a record without one), the name text (an 8.3 archive name padded
// with blanks to 12 bytes) and 14 tail bytes. Keys are drawn from a key space shared by every file
// made with the same --key-seed, so two files overlap as two real databases do; --duplicates makes
// a share of records repeat a key already in the file (the duplicates the system looks for).
// The same arguments always give the same bytes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dbfiles/data_record.h"
#include "driver/version.h"
#include "host/standard_output.h"

namespace {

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

void usage(FILE* out) {
  std::fputs(
      "usage: vorkgen [options] FILE\n"
      "Writes FILE with realistic 38-byte database records.\n"
      "  --records N      number of records (default 1000, at most 50000000)\n"
      "  --seed S         seed of this file's records (default 1)\n"
      "  --key-seed K     seed of the key space; files with the same K share keys (default 1)\n"
      "  --key-space N    number of distinct possible keys (default 4294967296)\n"
      "  --duplicates F   share of records that repeat a key of this file (default 0.05)\n"
      "  --no-key F       share of records without a key, \"00000000\" (default 0.01)\n"
      "  --printable      head and tail bytes printable, never a line end\n"
      "  --unsorted       records in random order instead of key order\n"
      "  --force          replace FILE if it exists (without it, an existing FILE is refused)\n"
      "  -h, --help       this text\n"
      "  --version        the version line\n"
      "Exit: 0 done, 1 FILE not written (or it exists and --force is not given) or\n"
      "output not written, 2 usage error.\n",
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
      std::printf("vorkgen %.*s\n", static_cast<int>(rozudida::driver::kVersion.size()),
                  rozudida::driver::kVersion.data());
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
        std::fprintf(stderr, "vorkgen: bad argument '%s'\n", argv[at]);
      } else {
        std::fprintf(stderr, "vorkgen: bad value '%s' for %s\n", argv[i], argv[at]);
      }
      usage(stderr);
      return 2;
    }
  }
  if (options.output.empty()) {
    std::fputs("vorkgen: no output FILE given\n", stderr);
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

// The output file, created new: under its own name, or with --force under a free name beside it
// that takes the output's name once complete, so that an existing file is never written into
// (it may be a live database, or a link to one) and is replaced only by a whole one.
class OutputFile {
 public:
  explicit OutputFile(const Options& options) : name_(options.output), force_(options.force) {}
  ~OutputFile() {
    if (file_ != nullptr) {
      std::fclose(file_);
    }
    if (!written_.empty()) {
      ::unlink(written_.c_str());  // not complete
    }
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // nullptr with a message on standard error when the file cannot be created.
  FILE* create() {
    int fd = -1;
    if (!force_) {
      fd = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) {
        fail("cannot create", errno, errno == EEXIST ? " (give --force to replace it)" : "");
        return nullptr;
      }
      written_ = name_;
    } else {
      for (int n = 0; fd < 0 && n < 1000; ++n) {
        written_ = name_ + ".vorkgen-" + std::to_string(::getpid()) + "-" + std::to_string(n);
        fd = ::open(written_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
          break;
        }
      }
      if (fd < 0) {
        const int error = errno;
        written_.clear();
        fail("cannot create a file beside", error, "");
        return nullptr;
      }
    }
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
      ::close(fd);
      fail("cannot write", errno, "");
    }
    return file_;
  }

  // Closes the file and, with --force, puts it in place. False (with a message) when it failed.
  bool complete() {
    FILE* file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0) {
      fail("cannot write", errno, "");
      return false;
    }
    if (force_ && ::rename(written_.c_str(), name_.c_str()) != 0) {
      fail("cannot replace", errno, "");
      return false;
    }
    written_.clear();
    return true;
  }

  void fail(const char* what, int error, const char* advice) const {
    std::fprintf(stderr, "vorkgen: %s %s: %s%s\n", what, name_.c_str(), std::strerror(error), advice);
  }

 private:
  std::string name_;
  bool force_;
  FILE* file_ = nullptr;
  std::string written_;  // the file this run created and has not completed; removed if it fails
};

int generate(const Options& options) {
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

  OutputFile output(options);
  FILE* out = output.create();
  if (out == nullptr) {
    return 1;
  }
  DataRecord record;
  std::array<std::byte, kRecordSize> bytes;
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
    rozudida::dbfiles::encodeDataRecord(record, bytes);
    if (std::fwrite(bytes.data(), 1, kRecordSize, out) != kRecordSize) {
      output.fail("cannot write", errno, "");
      return 1;
    }
  }
  return output.complete() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  rozudida::platform::StandardOutput output;
  Options options;
  const int parsed = parseArguments(argc, argv, options);
  const int status = parsed == 0 ? generate(options) : parsed == 1 ? 0 : 2;
  return output.close("vorkgen", status);
}
