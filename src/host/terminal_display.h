// The Display of a run whose standard output is a terminal.
#pragma once

#include <string>
#include <string_view>

#include "host/monotonic_clock.h"
#include "platform/display.h"
#include "platform/terminal_renderer.h"
#include "platform/terminal_traits.h"

namespace rozudida::platform {

// Shows the cell screen on a terminal through a TerminalRenderer, at most one frame every
// kFrameMillis: update() sooner than that only notes the screen and returns (a clock read, no
// system call). A resize (SIGWINCH), or the terminal taken again after a stop (SIGCONT), is picked
// up at the next frame, which then redraws everything that fits. Output errors (a closed terminal)
// end all drawing quietly.
//
// A terminal that cannot address the cursor (traits.cursorAddressing false) gets no escape
// sequence at all: update() shows nothing, and flush() and end() write the screen as plain text
// lines (plainTextImage, CR LF ended), unless the same text was the last written (and the terminal
// neither resized nor taken again since). The run
// flushes where it waits for a key and at its end, so those are the screens shown.
class TerminalDisplay final : public Display {
 public:
  static constexpr int64_t kFrameMillis = 33;  // about 30 frames a second

  explicit TerminalDisplay(int fd, MillisClock clock = coarseMonotonicMillis, TerminalTraits traits = {});

  // Takes over the terminal: alternate screen, cleared. Reads the terminal's size.
  void begin();
  void update(const Screen& screen) override;
  void flush(const Screen& screen) override;
  // Shows now the screen last given to update() or flush(), if any.
  void flushLast();
  // Gives the terminal back and, when `screen` is given, prints it to the normal screen so that
  // it stays readable after the run. Nothing is drawn afterwards.
  void end(const Screen* screen);

  bool active() const { return active_; }
  // The terminal's size in cells as last read (80x25 when it could not be read), and whether the
  // screen was drawn with cursor addressing, cut to that size.
  int terminalRows() const { return renderer_.terminalRows(); }
  int terminalColumns() const { return renderer_.terminalColumns(); }
  bool cutToSize() const { return !plain_; }

 private:
  void draw(const Screen& screen, int64_t nowMillis);
  void showPlain(const Screen& screen);
  void readSize();
  void writeAll(std::string_view bytes);

  int fd_;
  MillisClock clock_;
  bool plain_;  // no cursor addressing: plain text only
  bool utf8_;   // the terminal shows UTF-8; else ASCII only
  TerminalRenderer renderer_;
  std::string plainShown_;         // plain_: the text last written
  std::string pending_;            // bytes of one frame, kept to reuse its capacity
  const Screen* last_ = nullptr;   // the screen of the latest update() or flush()
  int64_t nextFrame_ = INT64_MIN;  // update() draws again from this time on
  bool active_ = false;            // between begin() and end()
  bool broken_ = false;            // a write failed; nothing more is written
};

}  // namespace rozudida::platform
