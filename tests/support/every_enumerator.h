// The enumerators of an enum, for tests that hold a catalogue to its enum. C++ cannot list an
// enum's enumerators, so each such enum has beside it a predicate that names them in a switch with
// no default (isSortStatus, say): one added to the enum without a case there fails the build
// (-Wswitch, an error with -Werror), and the sweep below turns the switch into the list.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

namespace rozudida::testing {

// Every value of `Enum` from -32,768 to 32,767 that `isEnumerator` (that predicate) accepts, in
// ascending order. The enum's underlying type must hold that range.
template <typename Enum>
std::vector<Enum> everyEnumerator(bool (*isEnumerator)(Enum)) {
  using Underlying = std::underlying_type_t<Enum>;
  static_assert(std::numeric_limits<Underlying>::min() <= std::numeric_limits<int16_t>::min() &&
                std::numeric_limits<Underlying>::max() >= std::numeric_limits<int16_t>::max());
  std::vector<Enum> enumerators;
  for (int32_t value = std::numeric_limits<int16_t>::min(); value <= std::numeric_limits<int16_t>::max();
       ++value) {
    if (isEnumerator(static_cast<Enum>(value))) {
      enumerators.push_back(static_cast<Enum>(value));
    }
  }
  return enumerators;
}

// The same as numbers, which a failed comparison prints.
template <typename Enum>
std::vector<int> everyEnumeratorNumber(bool (*isEnumerator)(Enum)) {
  std::vector<int> numbers;
  for (const Enum value : everyEnumerator(isEnumerator)) {
    numbers.push_back(static_cast<int>(value));
  }
  return numbers;
}

}  // namespace rozudida::testing
