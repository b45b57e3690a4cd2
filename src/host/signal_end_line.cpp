#include "platform/signal_end_line.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <span>
#include <string>

#include "host/thread_signal_mask.h"

namespace rozudida::platform {
namespace {

// Bytes of a signal's name kept for the handler ("Real-time signal 30" is among the longest).
constexpr size_t kMaxSignalName = 40;

struct Part {
  char bytes[kMaxSignalEndPart] = {};
  size_t size = 0;
};

struct SignalEndLine {
  std::atomic<bool> ready{false};  // the parts below are whole; cleared while they change
  std::atomic<bool> done{false};   // written by a handler, or taken by the program's own end
  Part head;
  Part tail;
  Part tailIfNotPlaced;
  char names[NSIG][kMaxSignalName] = {};
};
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

SignalEndLine line;

void set(Part& part, std::string_view text) {
  part.size = std::min(text.size(), kMaxSignalEndPart);
  std::memcpy(part.bytes, text.data(), part.size);
}

// write(2) until all is written or it fails; errno kept for the code the signal interrupted.
void writeAll(const char* bytes, size_t size) {
  const int saved = errno;
  while (size > 0) {
    const ssize_t written = ::write(STDERR_FILENO, bytes, size);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      break;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  errno = saved;
}

}  // namespace

void prepareSignalEndLine(std::string_view head, std::string_view tail, std::string_view tailIfNotPlaced) {
  const ThreadSignalMask noSignals;
  line.ready.store(false, std::memory_order_release);
  set(line.head, head);
  set(line.tail, tail);
  set(line.tailIfNotPlaced, tailIfNotPlaced);
  line.ready.store(true, std::memory_order_release);
}

void takeSignalEndLine() { line.done.store(true, std::memory_order_release); }

void rememberSignalNames() {
  for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
    const char* name = ::strsignal(signalNumber);
    if (name != nullptr) {
      std::strncpy(line.names[signalNumber], name, kMaxSignalName - 1);
    }
  }
}

namespace {

// The line for `signalNumber` into `text` (room for every part); its length. Async-signal-safe.
size_t composeLine(std::span<char, 3 * kMaxSignalEndPart> text, int signalNumber, bool markedFileRemoved) {
  size_t size = 0;
  const auto add = [&](const char* bytes, size_t count) {
    count = std::min(count, text.size() - size);
    std::memcpy(text.data() + size, bytes, count);
    size += count;
  };
  add(line.head.bytes, line.head.size);
  char digits[12];
  size_t digitCount = 0;
  for (unsigned value = static_cast<unsigned>(signalNumber); digitCount == 0 || value != 0; value /= 10) {
    digits[sizeof digits - 1 - digitCount++] = static_cast<char>('0' + value % 10);
  }
  add(digits + sizeof digits - digitCount, digitCount);
  if (signalNumber > 0 && signalNumber < NSIG && line.names[signalNumber][0] != '\0') {
    add(" (", 2);
    add(line.names[signalNumber], std::strlen(line.names[signalNumber]));
    add(")", 1);
  }
  const Part& tail = markedFileRemoved ? line.tailIfNotPlaced : line.tail;
  add(tail.bytes, tail.size);
  add("\n", 1);
  return size;
}

}  // namespace

void writeSignalEndLine(int signalNumber, bool markedFileRemoved) {
  if (!line.ready.load(std::memory_order_acquire) || line.done.exchange(true, std::memory_order_acq_rel)) {
    return;
  }
  // One write of the whole line, so that another's output never cuts it.
  char text[3 * kMaxSignalEndPart];
  writeAll(text, composeLine(text, signalNumber, markedFileRemoved));
}

std::string preparedSignalEndLine(int signalNumber, bool markedFileRemoved) {
  if (!line.ready.load(std::memory_order_acquire)) {
    return {};
  }
  char text[3 * kMaxSignalEndPart];
  return std::string(text, composeLine(text, signalNumber, markedFileRemoved));
}

}  // namespace rozudida::platform
