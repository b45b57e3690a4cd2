#include "driver/number_text.h"

namespace rozudida::driver {

NumberText::NumberText(int64_t value) {
  // Work on the magnitude as unsigned so that the most negative value has one too.
  uint64_t magnitude = value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  size_t at = text_.size();
  do {
    text_[--at] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  text_[--at] = value < 0 ? '-' : ' ';
  start_ = at;
}

}  // namespace rozudida::driver
