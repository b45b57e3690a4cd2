// index_pass: the driver's index rebuild step alone, over N-VORK.DAT in the current directory,
// with the same host pieces as the program (console, files, clock, memory figures). Writes
// N-VORK.NDX as a whole run would; the benchmark times the process. Exit 1, with a line on standard
// error, when the step did not finish (a failed step must not pass for a fast one).
#include <cstdio>
#include <string>

#include "driver/index_step.h"
#include "driver/run_context.h"
#include "driver/sort_step.h"
#include "host/host_clock.h"
#include "host/host_console.h"
#include "host/host_file_system.h"
#include "host/host_memory_figures.h"
#include "host/host_terminal_traits.h"
#include "platform/screen.h"

int main() {
  using namespace rozudida;
  platform::HostMemoryFigures memory;
  platform::HostFileSystem files(".");
  platform::HostClock clock;
  platform::Screen screen;
  platform::HostConsole console(platform::hostTerminalTraits());
  platform::Platform host{screen, console.display(), console.keyboard(), files, clock, memory, {}};
  driver::RunContext run(host, driver::RunOptions{});
  // As after the share test and a successful sort on this platform, whose merge is N-VORK.DAT
  // here: the step reads, flushes and names it as it would the sort's unnamed merge (naming it
  // N-VORK.DAT again changes nothing).
  run.mergeTemp = std::string(driver::kMergedDataFile);
  run.state.panel.shareMode = true;
  run.state.panel.startTime = clock.timeOfDay();
  const driver::RunEnd end = driver::indexStep(run);
  console.finish(screen);
  if (end != driver::RunEnd::Finished) {
    std::fprintf(stderr, "index_pass: the index step did not finish\n");
    return 1;
  }
  return 0;
}
