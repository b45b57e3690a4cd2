#include "host/memory_available.h"

#include <fcntl.h>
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

// /proc/self/statm's fields: the address space in pages, then the resident, shared, text, library
// and data (with stack) pages.
constexpr int kStatmFields = 6;
constexpr int kAddressSpaceField = 0;
constexpr int kDataField = 5;

// Field `field` of /proc/self/statm in bytes; 0 when the file or the field cannot be read.
// Allocates nothing (no stdio stream).
uint64_t statmBytes(int field) {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  char text[160] = {};
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  uint64_t pages[kStatmFields] = {};
  int fields = 0;
  bool inNumber = false;
  for (ssize_t i = 0; i < got && fields < kStatmFields; ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      pages[fields] = pages[fields] * 10 + static_cast<uint64_t>(text[i] - '0');
      inNumber = true;
    } else if (inNumber) {
      ++fields;
      inNumber = false;
    }
  }
  return fields > field ? pages[field] * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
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

uint64_t addressSpaceLeft() {
  const uint64_t mapped = statmBytes(kAddressSpaceField);
  const uint64_t left = leftBelow(RLIMIT_AS, mapped);
  return left != 0 && mapped == 0 ? 1 : left;
}

uint64_t memoryAvailable() {
  uint64_t available = numberIn("/proc/meminfo", "MemAvailable:", 1024);
  available = least(available, cgroupLimit());
  available = least(available, addressSpaceLeft());
  available = least(available, leftBelow(RLIMIT_DATA, statmBytes(kDataField)));
  return available;
}

}  // namespace rozudida::platform
