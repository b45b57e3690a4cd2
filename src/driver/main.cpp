// rozudida PATH [D]: merges the database PATH.DAT into the current one (VORK.DAT) as N-VORK.DAT
// with a new index N-VORK.NDX. The whole run is driver::runMerge(); this only builds the host
// platform around it.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/command_words.h"
#include "driver/end_diagnostic.h"
#include "driver/help_text.h"
#include "driver/merge_run.h"
#include "driver/run_settings.h"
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
#include "platform/program_lines.h"
#include "platform/screen.h"
#include "platform/signal_end_line.h"

namespace {

using namespace rozudida;

void printLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
  }
}

// Answers the requests that run no merge (--help, --version, an unknown option) with the exit
// status to end with; nullopt for a merge.
std::optional<int> answerWithoutRun(const driver::CommandLine& commandLine,
                                    platform::StandardOutput& output) {
  switch (commandLine.request) {
    case driver::CommandLine::Request::Help:
      printLines(driver::helpTextLines());
      return output.close(driver::kProgramName, driver::exit_status::kCompleted);
    case driver::CommandLine::Request::Version:
      std::fputs(platform::versionLine(driver::kProgramName, driver::kVersion).c_str(), stdout);
      return output.close(driver::kProgramName, driver::exit_status::kCompleted);
    case driver::CommandLine::Request::UnknownOption:
      driver::printDiagnostic(platform::unknownOptionMessage(commandLine.unknownOption));
      std::fputs(platform::tryHelpLine(driver::kProgramName).c_str(), stderr);
      return driver::exit_status::kUsage;
    case driver::CommandLine::Request::Run: break;
  }
  return std::nullopt;
}

// What the merge on the host left for the process's end.
struct HostRun {
  driver::RunResult result{};
  int quitSignal = 0;
  int imageError = 0;  // errno of a failed write of the final image to standard output
  std::optional<platform::HostConsole::TerminalSize> smallTerminal;
};

// The merge with the host's platform around it. The terminal and the signal dispositions are
// given back before it returns.
HostRun runOnHost(const driver::RunOptions& options, platform::HostMemoryFigures& memory,
                  const platform::TerminalTraits& terminal, std::vector<std::string> words) {
  HostRun run;
  platform::HostFileSystem files(".");
  platform::HostClock clock;
  platform::Screen screen;
  platform::HostConsole console(terminal);
  platform::Platform host{screen, console.display(), console.keyboard(), files, clock,
                          memory, std::move(words)};
  run.result = driver::runMerge(host, options);
  run.imageError = console.finish(screen);
  run.quitSignal = console.quitSignal();
  run.smallTerminal = console.smallTerminal();
  // A second request to end from here on waits for the line below: once the handlers are given
  // back it would end the process without one.
  platform::holdRequestsToEnd();
  return run;
}

// The lines on standard error after the run, and the process's end: by the signal that stopped
// the run, else with the run's exit status.
int endProcess(const HostRun& run, platform::StandardOutput& output) {
  // After the terminal is given back, so that the line stays on the screen below the image.
  if (run.smallTerminal) {
    driver::printDiagnostic(driver::smallTerminalNotice(run.smallTerminal->rows, run.smallTerminal->columns));
  }
  for (const std::string& notice : driver::runNotices(run.result)) {
    driver::printDiagnostic(notice);
  }
  const bool bySignal = run.quitSignal != 0 && driver::isOperatorStop(run.result.end);
  // This end writes its own line: the one a handler would write is not written too.
  platform::takeSignalEndLine();
  if (const std::string reason = driver::endDiagnostic(run.result, bySignal ? run.quitSignal : 0);
      !reason.empty()) {
    driver::printDiagnostic(reason);
  }
  if (bySignal) {
    // The signal stopped the run through the quit path; now it ends the process as it would
    // have at once, so the parent sees the signal (a shell reports 128+n).
    std::fflush(nullptr);
    platform::endBySignal(run.quitSignal);
  }
  // A completed merge whose final image could not be written ends with status 1: a script that
  // keeps that image must not take it for the whole one.
  return output.close(driver::kProgramName, run.result.exitCode, run.imageError);
}

}  // namespace

int main(int argc, char** argv) {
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
  if (const std::optional<int> status = answerWithoutRun(commandLine, output)) {
    return *status;
  }
  driver::RunOptions options;
  if (const std::string error =
          driver::readRunSettings(driver::environmentSettings(), platform::usableCores(), options);
      !error.empty()) {
    driver::printDiagnostic(error);
    return driver::exit_status::kUsage;
  }
  options.memoryAvailable = platform::memoryAvailable();
  options.cancelSort = &platform::quitRequestedFlag();
  options.answerYes = commandLine.answerYes;
  const HostRun run = runOnHost(options, memory, terminal, std::move(commandLine.words));
  return endProcess(run, output);
}
