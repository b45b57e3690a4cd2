// sort_bench: one call of the sort/merge engine over host files, timed: the engine alone, without
// the program around it (bench/run-all.sh times the whole program).
//
//   sort_bench MEMORY-LOAD INPUT-LIST OUTPUT [THREADS]
//
// Runs in the current directory (where the work files go), with the driver's control string and a
// console that shows nothing. Prints "seconds <wall time of the call> status <s> count <n>" and
// exits 0 when the status is 0.
#include <chrono>
#include <cstdio>
#include <string_view>

#include "host/host_file_system.h"
#include "sortmerge/sort_merge.h"

namespace {

class SilentConsole final : public rozudida::sortmerge::ProgressConsole {
 public:
  int cursorRow() const override { return row_; }
  int cursorColumn() const override { return column_; }
  void setCursor(int row, int column) override {
    row_ = row;
    column_ = column;
  }
  void print(std::string_view text) override { column_ += static_cast<int>(text.size()); }

 private:
  int row_ = 1;
  int column_ = 1;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: sort_bench MEMORY-LOAD INPUT-LIST OUTPUT [THREADS]\n");
    return 2;
  }
  std::optional<uint64_t> load = rozudida::sortmerge::parseMemoryLoad(argv[1]);
  if (!load) {
    std::fprintf(stderr, "sort_bench: bad memory-load %s\n", argv[1]);
    return 2;
  }
  std::optional<int> threads = argc == 5 ? rozudida::sortmerge::parseThreadCount(argv[4]) : 1;
  if (!threads) {
    std::fprintf(stderr, "sort_bench: bad thread count %s\n", argv[4]);
    return 2;
  }
  rozudida::platform::HostFileSystem files;
  SilentConsole console;
  auto start = std::chrono::steady_clock::now();
  rozudida::sortmerge::SortResult result =
      rozudida::sortmerge::sortMerge(argv[2], argv[3], "S(5,8,C,A) F(FIX,38) OP(64) 4B VER(21,28)", files,
                                     console, rozudida::sortmerge::SortOptions{*load, *threads});
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("seconds %.4f status %d count %d\n", elapsed.count(), static_cast<int>(result.status),
              result.count);
  return result.status == rozudida::sortmerge::SortStatus::Ok ? 0 : 1;
}
