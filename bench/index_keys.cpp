// index_keys DATAFILE KEYFILE: writes the 12-byte index keys of DATAFILE's keyed records, in record
// order, back to back to KEYFILE (what the index pass inserts, padded as the engine pads them), and
// prints their count. The index benchmark feeds them to its peer.
#include <cstdio>
#include <string>

#include "dbfiles/data_record.h"
#include "driver/index_step.h"
#include "host/host_file_system.h"

int main(int argc, char** argv) {
  using namespace rozudida;
  if (argc != 3) {
    std::fprintf(stderr, "usage: index_keys DATAFILE KEYFILE\n");
    return 2;
  }
  platform::HostFileSystem files(".");
  const platform::FileHandle data = files.open(argv[1], platform::open_mode::kRead);
  const int32_t count = data == platform::kNoFile ? -1 : dbfiles::dataRecordCount(files, data);
  if (count < 0) {
    std::fprintf(stderr, "index_keys: cannot read %s\n", argv[1]);
    return 1;
  }
  FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "index_keys: cannot create %s\n", argv[2]);
    return 1;
  }
  long keys = 0;
  dbfiles::DataRecord record;
  for (int32_t n = 1; n <= count; ++n) {
    if (!dbfiles::readDataRecord(files, data, n, record)) {
      std::fprintf(stderr, "index_keys: cannot read record %d of %s\n", n, argv[1]);
      return 1;
    }
    if (!record.hasKey()) {
      continue;
    }
    std::string key(driver::IndexKey(record, n).view());
    key.resize(driver::kIndexKeyLength, ' ');
    if (std::fwrite(key.data(), 1, key.size(), out) != key.size()) {
      std::fprintf(stderr, "index_keys: cannot write %s\n", argv[2]);
      return 1;
    }
    ++keys;
  }
  if (std::fclose(out) != 0) {
    std::fprintf(stderr, "index_keys: cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("%ld\n", keys);
  return 0;
}
