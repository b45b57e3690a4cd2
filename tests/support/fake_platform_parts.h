// Fixed stand-ins for the small platform interfaces: a clock that gives set times, memory figures
// that stay as set, and a display that only counts how often it was asked to show the screen.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/memory_figures.h"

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
  void flush(const platform::Screen&) override { ++flushes; }
  int updates = 0;
  int flushes = 0;
};

}  // namespace rozudida::testing
