/*
 * Turns two environment texts into sort options in two stages: one fetches the raw pointers, the
 * other parses them and hands back a message instead of throwing when a text is unusable.
 */
#include "driver/run_settings.h"

#include <algorithm>
#include <cstdlib>

#include "sortmerge/sort_settings.h"

namespace rozudida::driver {

SettingTexts environmentSettings() {
  // The temporary string supplies the terminating null that getenv needs and a string_view does
  // not promise.
  return SettingTexts{std::getenv(std::string(kSortMemoryVariable).c_str()),
                      std::getenv(std::string(kSortThreadsVariable).c_str())};
}

std::string readRunSettings(const SettingTexts& texts, std::optional<int> usableCores, RunOptions& options) {
  if (texts.sortMemory != nullptr) {
    const std::optional<uint64_t> load = sortmerge::parseMemoryLoad(texts.sortMemory);
    if (!load.has_value()) {
      return std::string(kSortMemoryVariable) + "=\"" + texts.sortMemory +
             "\" is not a memory size: give bytes, optionally with K, M or G (at least " +
             std::to_string(sortmerge::kMinimumMemoryLoad) + " bytes)";
    }
    // Left unset, a value of 0 makes sortMemoryLoad() size the load from the input.
    options.sortMemoryLoad = *load;
  }
  // An unknown core count gives 1, and a reported 0 is raised to 1.
  options.sortThreads = std::clamp(usableCores.value_or(1), 1, sortmerge::kMaxThreads);
  if (texts.sortThreads != nullptr) {
    const std::optional<int> threads = sortmerge::parseThreadCount(texts.sortThreads);
    if (!threads.has_value()) {
      return std::string(kSortThreadsVariable) + "=\"" + texts.sortThreads +
             "\" is not a thread count: give a whole number from 1 to " +
             std::to_string(sortmerge::kMaxThreads);
    }
    options.sortThreads = *threads;
  }
  return {};
}

}  // namespace rozudida::driver
