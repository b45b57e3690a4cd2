// rozudida PATH [D]: merges the database PATH.DAT into the current one (VORK.DAT) as N-VORK.DAT
// with a new index N-VORK.NDX. The whole run is driver::runMerge(); this only builds the host
// platform around it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/command_words.h"
#include "driver/end_diagnostic.h"
#include "driver/help_text.h"
#include "driver/merge_run.h"
#include "driver/version.h"
#include "host/host_clock.h"
#include "host/host_console.h"
#include "host/host_file_system.h"
#include "host/host_memory_figures.h"
#include "host/host_terminal_traits.h"
#include "host/memory_available.h"
#include "host/standard_output.h"
#include "host/terminal_signals.h"
#include "platform/cores.h"
#include "platform/screen.h"
#include "platform/signal_end_line.h"
#include "sortmerge/sort_settings.h"

namespace {

// Bytes of one sort memory-load, with an optional K, M or G suffix.
constexpr const char* kSortMemoryVariable = "ROZUDIDA_SORT_MEMORY";
// Threads of the sort engine; by default the cores this process may run on.
constexpr const char* kSortThreadsVariable = "ROZUDIDA_THREADS";

void printLines(std::span<const std::string_view> lines) {
  for (const std::string_view line : lines) {
    std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
  }
}

// The sort's threads when the setting gives none: one for each core this process may run on.
int defaultSortThreads() {
  return std::clamp(rozudida::platform::usableCores().value_or(1), 1, rozudida::sortmerge::kMaxThreads);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace rozudida;
  // Before any descriptor is opened.
  platform::holdClosedStandardStreams();
  platform::StandardOutput output;
  // First of the platform's parts, so that the stack region it paints lies below every frame of
  // the run.
  platform::HostMemoryFigures memory;
  // Before any other thread runs: it reads the locale's character set.
  const platform::TerminalTraits terminal = platform::hostTerminalTraits();

  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  driver::CommandLine commandLine = driver::readCommandLine(arguments);
  switch (commandLine.request) {
    case driver::CommandLine::Request::Help:
      printLines(driver::helpTextLines());
      return output.close(driver::kProgramName, driver::exit_status::kCompleted);
    case driver::CommandLine::Request::Version:
      std::printf("rozudida %.*s\n", static_cast<int>(driver::kVersion.size()), driver::kVersion.data());
      return output.close(driver::kProgramName, driver::exit_status::kCompleted);
    case driver::CommandLine::Request::UnknownOption:
      driver::printDiagnostic("unknown option '" + commandLine.unknownOption + "'");
      std::fprintf(stderr, "Try 'rozudida --help'.\n");
      return driver::exit_status::kUsage;
    case driver::CommandLine::Request::Run: break;
  }

  driver::RunOptions options;
  if (const char* setting = std::getenv(kSortMemoryVariable); setting != nullptr) {
    const std::optional<uint64_t> load = sortmerge::parseMemoryLoad(setting);
    if (!load.has_value()) {
      driver::printDiagnostic(std::string(kSortMemoryVariable) + "=\"" + setting +
                              "\" is not a memory size: give bytes, optionally with K, M or G (at least " +
                              std::to_string(sortmerge::kMinimumMemoryLoad) + " bytes)");
      return driver::exit_status::kUsage;
    }
    options.sortMemoryLoad = *load;
  }
  options.memoryAvailable = platform::memoryAvailable();
  options.sortThreads = defaultSortThreads();
  if (const char* setting = std::getenv(kSortThreadsVariable); setting != nullptr) {
    const std::optional<int> threads = sortmerge::parseThreadCount(setting);
    if (!threads.has_value()) {
      driver::printDiagnostic(std::string(kSortThreadsVariable) + "=\"" + setting +
                              "\" is not a thread count: give a whole number from 1 to " +
                              std::to_string(sortmerge::kMaxThreads));
      return driver::exit_status::kUsage;
    }
    options.sortThreads = *threads;
  }
  options.cancelSort = &platform::quitRequestedFlag();
  options.answerYes = commandLine.answerYes;
  driver::RunResult result{};
  int quitSignal = 0;
  int imageError = 0;  // errno of a failed write of the final image to standard output
  std::optional<platform::HostConsole::TerminalSize> smallTerminal;
  {
    platform::HostFileSystem files(".");
    platform::HostClock clock;
    platform::Screen screen;
    platform::HostConsole console(terminal);
    platform::Platform host{screen, console.display(),           console.keyboard(), files, clock,
                            memory, std::move(commandLine.words)};
    result = driver::runMerge(host, options);
    imageError = console.finish(screen);
    quitSignal = console.quitSignal();
    smallTerminal = console.smallTerminal();
    // A second request to end from here on waits for the line below: once the handlers are given
    // back it would end the process without one.
    platform::holdRequestsToEnd();
  }  // the terminal and the signal dispositions are given back here
  // After the terminal is given back, so that the line stays on the screen below the image.
  if (smallTerminal) {
    driver::printDiagnostic(driver::smallTerminalNotice(smallTerminal->rows, smallTerminal->columns));
  }
  for (const std::string& notice : driver::runNotices(result)) {
    driver::printDiagnostic(notice);
  }
  const bool bySignal = quitSignal != 0 && driver::isOperatorStop(result.end);
  // This end writes its own line: the one a handler would write is not written too.
  platform::takeSignalEndLine();
  if (const std::string reason = driver::endDiagnostic(result, bySignal ? quitSignal : 0); !reason.empty()) {
    driver::printDiagnostic(reason);
  }
  if (bySignal) {
    // The signal stopped the run through the quit path; now it ends the process as it would
    // have at once, so the parent sees the signal (a shell reports 128+n).
    std::fflush(nullptr);
    platform::endBySignal(quitSignal);
  }
  // A completed merge whose final image could not be written ends with status 1: a script that
  // keeps that image must not take it for the whole one.
  return output.close(driver::kProgramName, result.exitCode, imageError);
}
