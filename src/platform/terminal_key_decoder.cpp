#include "platform/terminal_key_decoder.h"

#include <string_view>

namespace rozudida::platform {
namespace {

constexpr uint8_t kEscape = kEscapeCode;
constexpr uint8_t kDel = 0x7F;
constexpr uint8_t kBackspace = 0x08;

constexpr Key extended(uint8_t scanCode) { return Key{0, scanCode}; }

bool isParameterOrIntermediate(uint8_t byte) { return byte >= 0x20 && byte <= 0x3F; }
bool isFinal(uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }

// Keys named by a final letter, shared by "ESC [" and "ESC O".
std::optional<uint8_t> letterKey(uint8_t final) {
  switch (final) {
    case 'A': return scan::kUp;
    case 'B': return scan::kDown;
    case 'C': return scan::kRight;
    case 'D': return scan::kLeft;
    case 'H': return scan::kHome;
    case 'F': return scan::kEnd;
    case 'P': return scan::kF1;
    case 'Q': return static_cast<uint8_t>(scan::kF1 + 1);
    case 'R': return static_cast<uint8_t>(scan::kF1 + 2);
    case 'S': return static_cast<uint8_t>(scan::kF1 + 3);
    default: return std::nullopt;
  }
}

// Keys of the "ESC [ n ~" form, by n.
uint8_t tildeKey(int number) {
  switch (number) {
    case 1:
    case 7: return scan::kHome;
    case 2: return scan::kInsert;
    case 3: return scan::kDelete;
    case 4:
    case 8: return scan::kEnd;
    case 5: return scan::kPageUp;
    case 6: return scan::kPageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return static_cast<uint8_t>(scan::kF1 + (number - 11));
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return static_cast<uint8_t>(scan::kF1 + 5 + (number - 17));
    case 23: return scan::kF11;
    case 24: return scan::kF12;
    default: return scan::kUnknown;
  }
}

// The old keyboard's Alt+key codes (two-byte code 0, scan code of the key) for what a terminal
// sends as Escape followed by the key. Letters of either case share their key's code.
uint8_t altKey(uint8_t byte) {
  struct Row {
    std::string_view keys;
    uint8_t firstScan;
  };
  static constexpr Row kRows[] = {
      {"qwertyuiop[]", 0x10},
      {"asdfghjkl;'`", 0x1E},
      {"\\zxcvbnm,./", 0x2B},
      {"1234567890-=", 0x78},
  };
  if (byte >= 'A' && byte <= 'Z') {
    byte = static_cast<uint8_t>(byte - 'A' + 'a');
  }
  for (const Row& row : kRows) {
    if (const size_t at = row.keys.find(static_cast<char>(byte)); at != std::string_view::npos) {
      return static_cast<uint8_t>(row.firstScan + at);
    }
  }
  switch (byte) {
    case '\r': return 0x1C;  // Alt+Enter
    case kDel:
    case kBackspace: return 0x0E;  // Alt+Backspace
    case '\t': return 0xA5;        // Alt+Tab
    default: return scan::kUnknown;
  }
}

// Escape followed at once by one of these is an Alt+key, not Escape: printable bytes and the
// control keys that have an Alt code of their own.
bool takesAlt(uint8_t byte) {
  return (byte >= 0x20 && byte <= 0x7E) || byte == '\r' || byte == '\t' || byte == kBackspace || byte == kDel;
}

}  // namespace

void KeyDecoder::push(Key key) {
  if (count_ == kQueueCapacity) {
    return;  // callers respect roomForBytes(); a full ring drops rather than overwrite
  }
  queue_[(head_ + count_) % kQueueCapacity] = key;
  ++count_;
}

void KeyDecoder::pushPlain(uint8_t byte) {
  if (byte == 0) {
    push(extended(scan::kCtrlAt));
  } else if (byte == kDel) {
    push(Key{kBackspace, 0});
  } else {
    push(Key{byte, 0});
  }
}

void KeyDecoder::releasePending() {
  const size_t length = pendingLength_;
  pendingLength_ = 0;
  if (length == 0) {
    return;
  }
  // The held bytes began with Escape; followed by "[" or "O" it was Alt with that key.
  size_t i = 1;
  if (length >= 2) {
    push(extended(altKey(pending_[1])));
    i = 2;
  } else {
    pushPlain(pending_[0]);
  }
  for (; i < length; ++i) {
    pushPlain(pending_[i]);
  }
}

void KeyDecoder::finishSequence(Key key) {
  pendingLength_ = 0;
  push(key);
}

void KeyDecoder::decodeCsi(uint8_t final) {
  // pending_ = ESC '[' parameters... final
  int number = 0;
  bool privateForm = false;
  for (size_t i = 2; i + 1 < pendingLength_; ++i) {
    const uint8_t byte = pending_[i];
    if (byte >= '0' && byte <= '9') {
      number = number * 10 + (byte - '0');
    } else if (byte == ';') {
      break;  // modifiers follow; ignored
    } else {
      privateForm = true;
      break;
    }
  }
  if (privateForm) {
    finishSequence(extended(scan::kUnknown));
  } else if (final == '~') {
    finishSequence(extended(tildeKey(number)));
  } else if (final == 'Z') {
    finishSequence(extended(scan::kShiftTab));
  } else if (const auto key = letterKey(final)) {
    finishSequence(extended(*key));
  } else {
    finishSequence(extended(scan::kUnknown));
  }
}

void KeyDecoder::decodeSs3(uint8_t final) {
  const auto key = letterKey(final);
  finishSequence(extended(key ? *key : scan::kUnknown));
}

void KeyDecoder::feed(uint8_t byte, int64_t nowMillis) {
  expire(nowMillis);  // a byte that comes after the timeout completes nothing held before it
  if (pendingLength_ == 0) {
    if (byte == kEscape) {
      pending_[0] = byte;
      pendingLength_ = 1;
      pendingSince_ = nowMillis;
    } else {
      pushPlain(byte);
    }
    return;
  }

  if (pendingLength_ == 1) {
    if (byte == '[' || byte == 'O') {
      pending_[pendingLength_++] = byte;
    } else if (takesAlt(byte)) {
      finishSequence(extended(altKey(byte)));
    } else {
      // Escape followed by another Escape or a control byte: the Escape was a key of its own.
      pendingLength_ = 0;
      pushPlain(kEscape);
      feed(byte, nowMillis);
    }
    return;
  }

  const uint8_t introducer = pending_[1];
  // The Linux console sends F1 to F5 as "ESC [ [ A" to "ESC [ [ E".
  if (introducer == '[' && pendingLength_ >= 3 && pending_[2] == '[') {
    if (byte >= 'A' && byte <= 'E') {
      finishSequence(extended(static_cast<uint8_t>(scan::kF1 + (byte - 'A'))));
    } else {
      finishSequence(extended(scan::kUnknown));
    }
    return;
  }
  if (introducer == '[' && pendingLength_ == 2 && byte == '[') {
    pending_[pendingLength_++] = byte;
    return;
  }

  if (isParameterOrIntermediate(byte)) {
    if (pendingLength_ + 1 >= kMaxSequence) {
      finishSequence(extended(scan::kUnknown));
    } else {
      pending_[pendingLength_++] = byte;
    }
    return;
  }
  if (isFinal(byte)) {
    pending_[pendingLength_++] = byte;
    if (introducer == '[') {
      decodeCsi(byte);
    } else {
      decodeSs3(byte);
    }
    return;
  }
  // A control byte inside a sequence: what was held was typed, not sent by a key.
  releasePending();
  feed(byte, nowMillis);
}

void KeyDecoder::expire(int64_t nowMillis) {
  if (pendingLength_ > 0 && nowMillis >= pendingDeadline()) {
    releasePending();
  }
}

void KeyDecoder::flushPending() { releasePending(); }

std::optional<Key> KeyDecoder::next() {
  if (count_ == 0) {
    return std::nullopt;
  }
  const Key key = queue_[head_];
  head_ = (head_ + 1) % kQueueCapacity;
  --count_;
  return key;
}

}  // namespace rozudida::platform
