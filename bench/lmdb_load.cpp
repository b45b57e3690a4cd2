// lmdb_load KEYFILE DBDIR: LMDB's peer of the index pass. Puts the 12-byte keys of KEYFILE (as
// index_keys writes them, in record order), each with a 4-byte value (its place in the file, as
// SQLite's row stores), into a new database in the directory DBDIR, in one write transaction, with
// MDB_APPEND wherever a key is above every one before, and no sync. Prints the count of keys put.
#include <lmdb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kKeyBytes = 12;

int fail(const char* what, int rc) {
  std::fprintf(stderr, "lmdb_load: %s: %s\n", what, mdb_strerror(rc));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lmdb_load KEYFILE DBDIR\n");
    return 2;
  }
  FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fseek(in, 0, SEEK_END);
  const long size = std::ftell(in);
  std::fseek(in, 0, SEEK_SET);
  std::vector<unsigned char> keys(static_cast<size_t>(size < 0 ? 0 : size));
  if (size < 0 || std::fread(keys.data(), 1, keys.size(), in) != keys.size()) {
    std::fprintf(stderr, "lmdb_load: cannot read %s\n", argv[1]);
    return 1;
  }
  std::fclose(in);
  const size_t count = keys.size() / kKeyBytes;

  MDB_env* env;
  MDB_txn* txn;
  MDB_dbi dbi;
  int rc = mdb_env_create(&env);
  if (rc != 0) {
    return fail("env", rc);
  }
  // Room for the keys many times over; the map is sparse until written.
  mdb_env_set_mapsize(env, size_t{64} << 30);
  rc = mdb_env_open(env, argv[2], MDB_NOSYNC | MDB_NOMETASYNC | MDB_WRITEMAP, 0644);
  if (rc != 0) {
    return fail("open", rc);
  }
  rc = mdb_txn_begin(env, nullptr, 0, &txn);
  if (rc != 0) {
    return fail("begin", rc);
  }
  rc = mdb_dbi_open(txn, nullptr, 0, &dbi);
  if (rc != 0) {
    return fail("dbi", rc);
  }
  const unsigned char* previous = nullptr;
  for (size_t i = 0; i < count; ++i) {
    unsigned char* key = keys.data() + i * kKeyBytes;
    uint32_t record = static_cast<uint32_t>(i + 1);
    MDB_val k{kKeyBytes, key};
    MDB_val v{sizeof record, &record};
    const bool rising = previous == nullptr || std::memcmp(key, previous, kKeyBytes) > 0;
    rc = mdb_put(txn, dbi, &k, &v, rising ? MDB_APPEND : 0);
    if (rc != 0) {
      return fail("put", rc);
    }
    if (rising) {
      previous = key;
    }
  }
  rc = mdb_txn_commit(txn);
  if (rc != 0) {
    return fail("commit", rc);
  }
  mdb_env_close(env);
  std::printf("%zu\n", count);
  return 0;
}
