// general_keys IN OUT SEED: OUT is IN with the key field of every record that has one replaced by
// 8 bytes of any value, for the rows with general 8-byte keys instead of the checksums'
// hexadecimal digits: a seeded mix of the old key, so that equal keys stay equal (the files'
// duplicates, and the keys two databases share), never the no-key marker. Records without a key
// keep theirs. Record order is kept; a file in key order is no longer in it.
//
// general_keys --alnum IN OUT SEED: the same, with keys of eight characters of [A-Z0-9] (36 symbols,
// about 41 bits a key): a text key space too wide for a code of a few bits per byte position.
//
// general_keys --lines IN OUT: OUT holds every record of IN as a line, its key field written as 16
// hexadecimal digits (which order as the key bytes do), for the contenders that sort lines: a
// line cannot hold key bytes of every value. The other bytes of a record are copied; they must
// hold no line end (vorkgen --printable makes such records).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dbfiles/data_record.h"

int main(int argc, char** argv) {
  using namespace rozudida;
  const bool lines = argc == 4 && std::strcmp(argv[1], "--lines") == 0;
  const bool alnum = argc == 5 && std::strcmp(argv[1], "--alnum") == 0;
  if (argc != (alnum ? 5 : 4)) {
    std::fprintf(stderr, "usage: general_keys [--alnum] IN OUT SEED | general_keys --lines IN OUT\n");
    return 2;
  }
  if (lines || alnum) {
    ++argv;
  }
  FILE* in = std::fopen(argv[1], "rb");
  FILE* out = std::fopen(argv[2], "wb");
  if (in == nullptr || out == nullptr) {
    std::fprintf(stderr, "general_keys: cannot open %s or %s\n", argv[1], argv[2]);
    return 1;
  }
  const uint64_t seed = lines ? 0 : std::strtoull(argv[3], nullptr, 10);
  auto mix = [](uint64_t z) {  // splitmix64's finaliser: every output bit depends on every input bit
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  };
  constexpr size_t kKeyOffset = dbfiles::kHeadBytesSize;
  std::vector<char> block(dbfiles::kDataRecordSize * 65536);
  size_t got = 0;
  while ((got = std::fread(block.data(), dbfiles::kDataRecordSize, 65536, in)) > 0) {
    if (lines) {
      for (size_t r = 0; r < got; ++r) {
        const unsigned char* bytes =
            reinterpret_cast<const unsigned char*>(block.data() + r * dbfiles::kDataRecordSize);
        std::fwrite(bytes, 1, kKeyOffset, out);
        for (size_t k = 0; k < dbfiles::kKeyTextSize; ++k) {
          std::fprintf(out, "%02X", bytes[kKeyOffset + k]);
        }
        const size_t after = kKeyOffset + dbfiles::kKeyTextSize;
        std::fwrite(bytes + after, 1, dbfiles::kDataRecordSize - after, out);
        std::fputc('\n', out);
      }
      continue;
    }
    for (size_t r = 0; r < got; ++r) {
      char* key = block.data() + r * dbfiles::kDataRecordSize + kKeyOffset;
      if (std::memcmp(key, dbfiles::kNoKeyMarker.data(), dbfiles::kKeyTextSize) == 0) {
        continue;
      }
      uint64_t value = 0;
      std::memcpy(&value, key, dbfiles::kKeyTextSize);
      value = mix(value ^ seed);
      char text[dbfiles::kKeyTextSize];
      for (uint64_t round = 1;; ++round) {
        if (alnum) {
          static constexpr char kSymbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
          uint64_t rest = value;
          for (char& symbol : text) {
            symbol = kSymbols[rest % 36];
            rest /= 36;
          }
        } else {
          std::memcpy(text, &value, sizeof text);
        }
        if (std::memcmp(text, dbfiles::kNoKeyMarker.data(), sizeof text) != 0) {
          break;
        }
        value = mix(value + round);
      }
      std::memcpy(key, text, sizeof text);
    }
    if (std::fwrite(block.data(), dbfiles::kDataRecordSize, got, out) != got) {
      std::fprintf(stderr, "general_keys: cannot write %s\n", argv[2]);
      return 1;
    }
  }
  return std::fclose(out) == 0 && std::fclose(in) == 0 ? 0 : 1;
}
