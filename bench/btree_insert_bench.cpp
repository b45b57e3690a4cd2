// Times the index pass's insertions alone: 1,000,000 driver keys (eight hexadecimal digits of key
// text and the record number as four little-endian bytes) in the sorted order of N-VORK.DAT, into
// a new index (K 12, M 20, H 10) through HostFileSystem in a scratch directory. Each insertion
// writes its nodes to the file before it returns, as in the real pass.
//
// Usage: btree_insert_bench [KEYS] [RUNS]   (defaults 1000000 and 5). Prints every run and the
// medians in microseconds per key, of wall time and of the thread's CPU time.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "host/host_file_system.h"

namespace {

using rozudida::btree::BtreeEngine;
using rozudida::btree::BtreeStatus;
using rozudida::btree::BtreeWorkArea;

// Key texts as the sample data has them: checksums, a share of duplicates, sorted as the sort
// step leaves them (equal keys in input order, so record numbers ascend within a key).
std::vector<std::string> sortedKeyTexts(size_t count) {
  std::mt19937 random(20240601);
  std::vector<std::string> texts;
  texts.reserve(count);
  char text[9];
  for (size_t i = 0; i < count; ++i) {
    if (i > 0 && random() % 20 == 0) {
      texts.push_back(texts[random() % texts.size()]);  // a duplicate archive
      continue;
    }
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(random()));
    texts.emplace_back(text);
  }
  std::stable_sort(texts.begin(), texts.end());
  return texts;
}

// CPU time of this thread in microseconds: unlike wall time it leaves out time spent waiting
// for a core on a busy machine.
double threadMicros() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

struct Figures {
  double wallPerKey;
  double cpuPerKey;
};

Figures runOnce(const std::vector<std::string>& texts, const std::string& directory) {
  rozudida::platform::HostFileSystem files(directory);
  files.remove("N-VORK.NDX");
  BtreeEngine engine(files);
  std::vector<uint16_t> words(size_t{rozudida::btree::btreeWorkAreaSize(12, 20, 10)} + 1, 0);
  BtreeWorkArea area(words);
  if (engine.btreeOpen("N-VORK.NDX", 12, 20, 10, area) != BtreeStatus::Ok) {
    std::fprintf(stderr, "open failed\n");
    std::exit(1);
  }
  std::string key(12, ' ');
  const double cpuStart = threadMicros();
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < texts.size(); ++i) {
    const uint32_t n = static_cast<uint32_t>(i + 1);
    const std::string& text = texts[i];
    if (text.size() == 8 && std::memcmp(text.data(), "00000000", 8) == 0) {
      continue;
    }
    key.assign(text);
    for (int b = 0; b < 4; ++b) {
      key.push_back(static_cast<char>((n >> (8 * b)) & 0xFF));
    }
    int32_t value = static_cast<int32_t>(n);
    const BtreeStatus status = engine.btreeInsert(key, area, value);
    if (status != BtreeStatus::Ok) {
      std::fprintf(stderr, "insert %u failed with %d\n", n, static_cast<int>(status));
      std::exit(1);
    }
  }
  const auto stop = std::chrono::steady_clock::now();
  const double cpu = threadMicros() - cpuStart;
  engine.btreeClose(area);
  const double keys = static_cast<double>(texts.size());
  return {std::chrono::duration<double, std::micro>(stop - start).count() / keys, cpu / keys};
}

}  // namespace

int main(int argc, char** argv) {
  const size_t keys = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::vector<std::string> texts = sortedKeyTexts(keys);
  std::string pattern = (std::filesystem::temp_directory_path() / "btree-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  std::vector<double> wall;
  std::vector<double> cpu;
  for (int run = 0; run < runs; ++run) {
    // Let the previous run's dirty pages reach the disk first, so that their writeback does not
    // compete with the run measured.
    ::sync();
    const Figures figures = runOnce(texts, pattern);
    wall.push_back(figures.wallPerKey);
    cpu.push_back(figures.cpuPerKey);
    std::printf("run %d: %.3f us per key (%.3f us of CPU time)\n", run + 1, figures.wallPerKey,
                figures.cpuPerKey);
  }
  const auto size = std::filesystem::file_size(std::filesystem::path(pattern) / "N-VORK.NDX");
  std::filesystem::remove_all(pattern);
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  std::printf("%zu keys, index of %ju bytes: median %.3f us per key (%.3f us of CPU time) over %d runs\n",
              keys, static_cast<uintmax_t>(size), wall[wall.size() / 2], cpu[cpu.size() / 2], runs);
  return 0;
}
