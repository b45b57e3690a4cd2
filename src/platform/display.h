// Showing the cell screen to the operator: a terminal renderer, or the plain-text image written
// when standard output is not a terminal.
#pragma once

namespace rozudida::platform {

class Screen;

class Display {
 public:
  virtual ~Display() = default;

  // Shows what changed since the last showing, at most about 30 times a second: a call that
  // comes sooner returns at once, so it may be called once per record.
  virtual void update(const Screen& screen) = 0;

  // Shows the screen now, whatever the rate limit (before blocking on a key, at the end).
  virtual void flush(const Screen& screen) = 0;
};

// A display that shows nothing; for tests and for runs that only want the files.
class NullDisplay final : public Display {
 public:
  void update(const Screen&) override {}
  void flush(const Screen&) override {}
};

}  // namespace rozudida::platform
