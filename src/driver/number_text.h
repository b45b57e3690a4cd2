// The panel's and the failure reports' form of a number: its decimal digits, preceded by a blank
// when it is zero or positive and by a minus sign when negative, with nothing after it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace rozudida::driver {

// The text lives in the value itself, so formatting costs no allocation (the panel shows numbers
// once per record).
class NumberText {
 public:
  explicit NumberText(int64_t value);
  std::string_view view() const { return {text_.data() + start_, text_.size() - start_}; }
  operator std::string_view() const { return view(); }

 private:
  std::array<char, 21> text_{};  // sign + 19 digits of the widest int64, plus room; right-aligned
  size_t start_ = 0;             // index of the sign character
};

inline NumberText numberText(int64_t value) { return NumberText(value); }

}  // namespace rozudida::driver
