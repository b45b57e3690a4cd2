#include "host/memory_available.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace rozudida::platform {
namespace {

uint64_t memAvailable() {
  std::ifstream meminfo("/proc/meminfo");
  std::string label;
  uint64_t kib = 0;
  while (meminfo >> label >> kib) {
    if (label == "MemAvailable:") {
      return kib * 1024;
    }
    meminfo.ignore(64, '\n');
  }
  return 0;
}

TEST(MemoryAvailable, NoMoreThanTheKernelCanGive) {
  const uint64_t kernel = memAvailable();
  if (kernel == 0) {
    GTEST_SKIP() << "no MemAvailable in /proc/meminfo";
  }
  const uint64_t available = memoryAvailable();
  EXPECT_GT(available, 0u);
  EXPECT_LE(available, kernel + kernel / 10);  // the kernel's figure moves between the two reads
}

// Under an address-space limit (ulimit -v) what is left below it is what counts: measured in a
// child, whose limit the test's own process does not get.
TEST(MemoryAvailable, NoMoreThanAnAddressSpaceLimitLeaves) {
  unsigned long long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r"); statm != nullptr) {
    ASSERT_EQ(std::fscanf(statm, "%llu", &pages), 1);
    std::fclose(statm);
  }
  const uint64_t used = pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  constexpr uint64_t kRoom = uint64_t{200} << 20;
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const struct rlimit limit = {used + kRoom, used + kRoom};
    uint64_t available = 0;
    if (setrlimit(RLIMIT_AS, &limit) == 0) {
      available = memoryAvailable();
    }
    (void)!write(channel[1], &available, sizeof available);
    _exit(0);
  }
  uint64_t available = 0;
  EXPECT_EQ(read(channel[0], &available, sizeof available), static_cast<ssize_t>(sizeof available));
  close(channel[0]);
  close(channel[1]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_GT(available, 0u);
  EXPECT_LE(available, kRoom + (uint64_t{16} << 20));  // the child's address space moved a little
}

}  // namespace
}  // namespace rozudida::platform
