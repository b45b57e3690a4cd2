// The keyboard of the old platform: one key at a time, never blocking unless asked to.
#pragma once

#include <cstdint>
#include <optional>

namespace rozudida::platform {

// One key as the old platform delivered it: an ASCII code, or code 0 followed by a scan code
// for function and cursor keys (the "two-byte code").
struct Key {
  uint8_t code = 0;  // the character; 0 for a two-byte code
  uint8_t scan = 0;  // the second byte of a two-byte code; 0 otherwise
  bool isExtended() const { return code == 0; }
  friend bool operator==(const Key&, const Key&) = default;
};

inline constexpr uint8_t kEscapeCode = 27;

class Keyboard {
 public:
  virtual ~Keyboard() = default;

  // A panel refresh's look at the keyboard; never waits. On a terminal it takes one waiting key
  // whatever it is. When input is a script (standard input not a terminal) it takes a waiting
  // byte only when that byte is Escape, and leaves any other byte for the next waitKey().
  virtual std::optional<Key> pollKey() = 0;

  // Waits for the next key (the confirmation prompt). nullopt when no key can ever come
  // (end of a script, a closed terminal); the caller treats that as a refusal.
  virtual std::optional<Key> waitKey() = 0;

  // Once no key can come: the errno of the read of the keyboard that failed and so ended it; 0
  // when its input simply ended, or the keyboard cannot tell.
  virtual int inputError() const { return 0; }
};

}  // namespace rozudida::platform
