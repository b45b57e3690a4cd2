#include "platform/memory_available.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace rozudida::platform {
namespace {

// The least of two bounds, 0 standing for "not known".
uint64_t least(uint64_t a, uint64_t b) { return a == 0 ? b : (b == 0 ? a : std::min(a, b)); }

// The first number in `path` after `label` (the whole file when `label` is empty), times `unit`;
// 0 when the file or the number is not there (cgroup v2 writes "max" for no limit).
uint64_t numberIn(const char* path, const char* label, uint64_t unit) {
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) {
    return 0;
  }
  char line[256];
  unsigned long long value = 0;
  const size_t labelLength = std::strlen(label);
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::strncmp(line, label, labelLength) == 0 && std::sscanf(line + labelLength, "%llu", &value) == 1) {
      break;
    }
    value = 0;
  }
  std::fclose(file);
  return static_cast<uint64_t>(value) * unit;
}

// A memory cgroup's limit: v2 names it in the process's own group (the group's path is in
// /proc/self/cgroup after "0::"), v1 at the mount's root, which in a container is the container's.
// A v1 group without a limit shows a number near 2^63.
uint64_t cgroupLimit() {
  uint64_t limit = 0;
  if (FILE* file = std::fopen("/proc/self/cgroup", "re"); file != nullptr) {
    char line[512];
    while (std::fgets(line, sizeof line, file) != nullptr) {
      if (std::strncmp(line, "0::", 3) == 0) {
        line[std::strcspn(line, "\n")] = '\0';
        char path[600];
        std::snprintf(path, sizeof path, "/sys/fs/cgroup%s/memory.max", line + 3);
        limit = numberIn(path, "", 1);
      }
    }
    std::fclose(file);
  }
  constexpr uint64_t kNoV1Limit = uint64_t{1} << 62;
  const uint64_t v1 = numberIn("/sys/fs/cgroup/memory/memory.limit_in_bytes", "", 1);
  return least(limit, v1 < kNoV1Limit ? v1 : 0);
}

// What is left below a resource limit after `used` bytes; 0 (not known) when there is no limit,
// 1 when nothing is left.
uint64_t leftBelow(int resource, uint64_t used) {
  struct rlimit limit;
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return 0;
  }
  const uint64_t bound = static_cast<uint64_t>(limit.rlim_cur);
  return bound > used ? bound - used : 1;
}

}  // namespace

uint64_t memoryAvailable() {
  uint64_t available = numberIn("/proc/meminfo", "MemAvailable:", 1024);
  available = least(available, cgroupLimit());
  // /proc/self/statm: the address space in pages, then the resident, shared, text, library and
  // data (with stack) pages.
  unsigned long long pages[6] = {};
  if (FILE* file = std::fopen("/proc/self/statm", "re"); file != nullptr) {
    if (std::fscanf(file, "%llu %llu %llu %llu %llu %llu", &pages[0], &pages[1], &pages[2], &pages[3],
                    &pages[4], &pages[5]) != 6) {
      std::fill(pages, pages + 6, 0ULL);
    }
    std::fclose(file);
  }
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  available = least(available, leftBelow(RLIMIT_AS, pages[0] * page));
  available = least(available, leftBelow(RLIMIT_DATA, pages[5] * page));
  return available;
}

}  // namespace rozudida::platform
