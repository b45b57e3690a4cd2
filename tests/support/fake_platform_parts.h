// Fixed stand-ins for the small platform interfaces: a clock that gives set times, memory figures
// that stay as set, and a display that counts how often it was asked to show the screen (and may
// keep what each flush showed).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/memory_figures.h"
#include "platform/screen.h"

namespace rozudida::testing {

// Gives the times in turn, then the last one for ever.
class FakeClock final : public platform::Clock {
 public:
  explicit FakeClock(std::vector<std::string> times = {"08:15:30"}) : times_(std::move(times)) {}
  std::string timeOfDay() override {
    const std::string& time = times_[next_ < times_.size() ? next_ : times_.size() - 1];
    ++next_;
    return time;
  }
  size_t calls() const { return next_; }

 private:
  std::vector<std::string> times_;  // never empty
  size_t next_ = 0;
};

class FakeMemoryFigures final : public platform::MemoryFigures {
 public:
  int64_t freeStoreBytes() override { return freeStore; }
  int64_t unusedStackBytes() override { return unusedStack; }
  int64_t freeStore = 41234;
  int64_t unusedStack = 3072;
};

class FakeDisplay final : public platform::Display {
 public:
  void update(const platform::Screen&) override { ++updates; }
  void flush(const platform::Screen& screen) override {
    ++flushes;
    if (keepFlushed) {
      flushed.push_back(screen);
    }
  }
  int updates = 0;
  int flushes = 0;
  bool keepFlushed = false;               // keep a copy of each flushed screen in `flushed`
  std::vector<platform::Screen> flushed;  // what each flush showed, when keepFlushed
};

}  // namespace rozudida::testing
