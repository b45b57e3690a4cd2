// What the status panel shows, but for the current record and its number: the run's state keeps
// it, and the panel keeps the copy it last drew whole, so that one comparison tells whether a
// refresh must draw everything anew.
#pragma once

#include <cstdint>
#include <string>

namespace rozudida::driver {

struct PanelInputs {
  // One of the step titles of driver_state.h, set before each step's first refresh. A copy, so
  // that it compares by value whatever storage it came from (14 characters: no allocation).
  std::string stepTitle;
  bool shareMode = false;  // true when a second exclusive open of one file is refused
  std::string startTime;   // "HH:MM:SS" when the program started
  std::string finishTime;  // empty until the index step ends; then its "HH:MM:SS"
  int32_t numRecs = 0;     // record count reported by the sort; 0 before it
  uint8_t panelAttr = 0;   // yellow on blue: frame, banner, panel fields
  uint8_t alertAttr = 0;   // red on light grey: step title and prompt

  bool operator==(const PanelInputs&) const = default;
};

}  // namespace rozudida::driver
