// The run's settings from the environment: the sort's memory-load and its thread count. A setting
// that is not set leaves the default; one that cannot be read ends the run as a usage error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "driver/merge_run.h"

namespace rozudida::driver {

// Bytes of one sort memory-load, with an optional K, M or G suffix.
inline constexpr std::string_view kSortMemoryVariable = "ROZUDIDA_SORT_MEMORY";
// Threads of the sort engine; by default the cores this process may run on.
inline constexpr std::string_view kSortThreadsVariable = "ROZUDIDA_THREADS";

// The settings' texts; null for one that is not set.
struct SettingTexts {
  const char* sortMemory = nullptr;
  const char* sortThreads = nullptr;
};

// The texts of this process's environment.
SettingTexts environmentSettings();

// Sets options.sortMemoryLoad and options.sortThreads from `texts`; the threads of a run without
// that setting are `usableCores` (1 when not known), within the sort's limits. Empty when both
// are usable, else the usage error to report (the first setting's first).
std::string readRunSettings(const SettingTexts& texts, std::optional<int> usableCores, RunOptions& options);

}  // namespace rozudida::driver
