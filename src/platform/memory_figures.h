// The two memory figures of the status panel.
#pragma once

#include <cstdint>

namespace rozudida::platform {

class MemoryFigures {
 public:
  virtual ~MemoryFigures() = default;
  // Bytes still free in the program's string store. Cheap: called once per record.
  virtual int64_t freeStoreBytes() = 0;
  // Stack bytes never used since the program started. Cheap: called once per record.
  virtual int64_t unusedStackBytes() = 0;
};

}  // namespace rozudida::platform
