// Turns the bytes a terminal sends into the old keyboard's keys.
//
// Plain bytes are keys of their own (DEL, which terminals send for Backspace, becomes 8; NUL,
// Ctrl-@, becomes the two-byte code 0,3 as on the PC). Escape starts a sequence: cursor and
// function keys arrive as "ESC [ ...", "ESC O ..." or "ESC [ [ x" and become two-byte codes with the
// PC scan code (Up 0x48, F1 0x3B, ...). Escape followed at once by another key is how terminals send
// Alt with that key: it becomes the old Alt code (0 and the key's scan code: Alt+A 0,0x1E), so it
// is ignored wherever other keys are, and never taken for Escape. A lone Escape is told apart from
// the start of a sequence by time: when no sequence has completed kEscapeTimeoutMillis after its
// Escape was fed, what was held comes out as keys (a lone Escape as Escape, "ESC [" as Alt+[). A
// complete sequence of no known key becomes the two-byte code 0,0 (some special key), which is
// never taken for a letter. Modifier parameters (Ctrl-Up sends "ESC [ 1 ; 5 A") are ignored: the
// key comes out as without them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/keyboard.h"

namespace rozudida::platform {

// PC scan codes of the keys a terminal can send, as the second byte of a two-byte code.
namespace scan {
inline constexpr uint8_t kCtrlAt = 0x03;
inline constexpr uint8_t kShiftTab = 0x0F;
inline constexpr uint8_t kF1 = 0x3B;  // F1 to F10 are 0x3B to 0x44
inline constexpr uint8_t kF10 = 0x44;
inline constexpr uint8_t kHome = 0x47;
inline constexpr uint8_t kUp = 0x48;
inline constexpr uint8_t kPageUp = 0x49;
inline constexpr uint8_t kLeft = 0x4B;
inline constexpr uint8_t kRight = 0x4D;
inline constexpr uint8_t kEnd = 0x4F;
inline constexpr uint8_t kDown = 0x50;
inline constexpr uint8_t kPageDown = 0x51;
inline constexpr uint8_t kInsert = 0x52;
inline constexpr uint8_t kDelete = 0x53;
inline constexpr uint8_t kF11 = 0x85;
inline constexpr uint8_t kF12 = 0x86;
inline constexpr uint8_t kUnknown = 0x00;
}  // namespace scan

class KeyDecoder {
 public:
  // Long enough for a sequence sent in pieces over a slow line, short enough that a lone Escape
  // still feels immediate.
  static constexpr int64_t kEscapeTimeoutMillis = 30;
  // Decoded keys waiting to be taken; a caller stops feeding when roomForBytes() is 0.
  static constexpr size_t kQueueCapacity = 64;
  // Longest sequence held; anything longer is no key of ours and ends as the code 0,0.
  static constexpr size_t kMaxSequence = 16;

  // Takes one byte read at nowMillis; what was held and has expired by then is released first.
  void feed(uint8_t byte, int64_t nowMillis);
  // Ends a held sequence whose Escape came kEscapeTimeoutMillis or more before nowMillis.
  void expire(int64_t nowMillis);
  // Ends a held sequence now (the input has closed: nothing more can complete it).
  void flushPending();

  bool hasPending() const { return pendingLength_ > 0; }
  // When a held sequence expires; meaningful only while hasPending().
  int64_t pendingDeadline() const { return pendingSince_ + kEscapeTimeoutMillis; }

  // Bytes that can be fed without losing a key: each byte, held or fed, gives at most one key.
  size_t roomForBytes() const { return kQueueCapacity - count_ - pendingLength_; }

  bool hasKey() const { return count_ > 0; }
  // Takes the oldest decoded key.
  std::optional<Key> next();

 private:
  void push(Key key);
  void pushPlain(uint8_t byte);
  // The held bytes as plain keys, then nothing held.
  void releasePending();
  void finishSequence(Key key);
  void decodeCsi(uint8_t final);
  void decodeSs3(uint8_t final);

  std::array<Key, kQueueCapacity> queue_{};      // ring of decoded keys
  size_t head_ = 0;                              // index of the oldest key
  size_t count_ = 0;                             // keys in the ring
  std::array<uint8_t, kMaxSequence> pending_{};  // a sequence begun by Escape, not yet complete
  size_t pendingLength_ = 0;
  int64_t pendingSince_ = 0;  // arrival of the held Escape
};

}  // namespace rozudida::platform
