// Everything the driver takes from the old platform, bundled so that it can be injected whole:
// main() builds the host versions, tests build fakes.
#pragma once

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/file_system.h"
#include "platform/keyboard.h"
#include "platform/memory_figures.h"
#include "platform/screen.h"

namespace rozudida::platform {

struct Platform {
  Screen& screen;
  Display& display;
  Keyboard& keyboard;
  FileSystem& files;
  Clock& clock;
  MemoryFigures& memory;
  // The program's arguments that are no options, each one command word as given: a blank inside
  // one stays, an empty one is an empty word.
  std::vector<std::string> arguments;
};

}  // namespace rozudida::platform
