// A shortage of memory as a value: the program's failures are statuses, never exceptions, and
// ranWithoutShortage() is where a std::bad_alloc from the standard library's containers and
// strings is turned into one. Its callers turn false into their own failure (the sort's 203, an
// index failure).
#pragma once

#include <new>
#include <utility>

namespace rozudida::platform {

// Runs `step` (code whose only allocations are those of containers and strings): true when it ran
// to its end, false when memory ran out on the way. What `step` had changed before the shortage
// stays as the standard library leaves it: each growth either happens whole or not at all.
template <typename Step>
[[nodiscard]] bool ranWithoutShortage(Step&& step) noexcept {
  try {
    std::forward<Step>(step)();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace rozudida::platform
