// A scratch directory, fake keyboard, clock, memory figures and display around one in-process run.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/merge_run.h"
#include "fake_keyboard.h"
#include "fake_platform_parts.h"
#include "host/host_file_system.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "temp_dir.h"

namespace rozudida::driver {

class DriverTest : public ::testing::Test {
 protected:
  platform::Platform platformFor(std::vector<std::string> arguments, platform::FileSystem& fileSystem) {
    return platform::Platform{screen, display, keyboard, fileSystem, clock, memory, std::move(arguments)};
  }

  // A run with these command words (the arguments that are no options), or with just a path.
  RunResult run(std::vector<std::string> arguments) { return run(std::move(arguments), files); }
  RunResult run(std::string_view path) { return run(std::vector<std::string>{std::string(path)}, files); }
  RunResult run(std::string_view path, platform::FileSystem& fileSystem) {
    return run(std::vector<std::string>{std::string(path)}, fileSystem);
  }

  RunResult run(std::vector<std::string> arguments, platform::FileSystem& fileSystem) {
    platform::Platform p = platformFor(std::move(arguments), fileSystem);
    return runMerge(p, options);
  }

  // The characters of `row` from `column`, as many as `text` has, and each cell's attribute.
  void expectCells(int row, int column, std::string_view text, uint8_t attribute) const {
    for (size_t i = 0; i < text.size(); ++i) {
      const platform::Cell cell = screen.cell(row, column + static_cast<int>(i));
      EXPECT_EQ(cell.character, static_cast<uint8_t>(text[i]))
          << "row " << row << " column " << column + static_cast<int>(i) << " of \"" << text << "\"";
      EXPECT_EQ(cell.attribute, attribute) << "row " << row << " column " << column + static_cast<int>(i);
    }
  }

  std::string rowText(int row) const { return screen.rowText(row); }

  testing::TempDir dir;
  platform::HostFileSystem files{dir.path()};
  platform::Screen screen;
  testing::FakeDisplay display;
  testing::FakeKeyboard keyboard;
  testing::FakeClock clock{{"08:15:30"}};  // tests of the finish time set a second time
  testing::FakeMemoryFigures memory;
  RunOptions options;
};

// 38-byte records for data files: a key, a name and recognisable filler.
inline std::string dataRecord(std::string_view key, std::string_view name, char filler = '#') {
  std::string record(4, filler);
  record += std::string(key).append(8, ' ').substr(0, 8);
  record += std::string(name).append(12, ' ').substr(0, 12);
  record += std::string(14, filler);
  return record;
}

inline constexpr uint8_t kPanel = 0x1E;
inline constexpr uint8_t kAlert = 0x74;
inline constexpr uint8_t kConsole = 0x07;

}  // namespace rozudida::driver
