#include "driver/number_text.h"

namespace rozudida::driver {
namespace {

// "00" to "99": two digits per step halves the divisions (the panel formats a number per record).
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[static_cast<size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    pairs[static_cast<size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

}  // namespace

NumberText::NumberText(int64_t value) {
  // Work on the magnitude as unsigned so that the most negative value has one too.
  uint64_t magnitude = value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  size_t at = text_.size();
  while (magnitude >= 100) {
    const size_t pair = static_cast<size_t>(magnitude % 100) * 2;
    magnitude /= 100;
    text_[--at] = kDigitPairs[pair + 1];
    text_[--at] = kDigitPairs[pair];
  }
  if (magnitude >= 10) {
    const size_t pair = static_cast<size_t>(magnitude) * 2;
    text_[--at] = kDigitPairs[pair + 1];
    text_[--at] = kDigitPairs[pair];
  } else {
    text_[--at] = static_cast<char>('0' + magnitude);
  }
  text_[--at] = value < 0 ? '-' : ' ';
  start_ = at;
}

}  // namespace rozudida::driver
