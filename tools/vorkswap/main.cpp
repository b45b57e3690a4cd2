// vorkswap [DIR]: puts the pair a merge wrote (N-VORK.DAT, N-VORK.NDX) in place of the current
// database (VORK.DAT, VORK.NDX) in DIR (the current directory by default), keeping the current
// files as numbered backups, or finishes a swap that was stopped (pair_swap.h).
#include <cstdio>
#include <string>
#include <string_view>

#include "driver/version.h"
#include "host/host_file_system.h"
#include "host/standard_output.h"
#include "platform/program_lines.h"
#include "vorkswap/pair_swap.h"

namespace {

namespace exit_status = rozudida::vorkswap::exit_status;

constexpr const char* kUsage =
    "usage: vorkswap [--dry-run] [DIR]\n"
    "Puts the merged pair N-VORK.DAT and N-VORK.NDX in place of VORK.DAT and VORK.NDX\n"
    "in DIR (default: the current directory), keeping the current files as numbered\n"
    "backups VORK.DAT.~N~ and VORK.NDX.~N~; or finishes a swap that was stopped.\n"
    "Example, after a merge:  rozudida OTHER && vorkswap\n"
    "It checks first and changes nothing when a check fails: N-VORK.DAT and\n"
    "N-VORK.NDX exist, and N-VORK.NDX is the complete index of N-VORK.DAT. Wherever\n"
    "the swap is stopped, VORK.DAT is there and no index stands beside other data.\n"
    "  --dry-run    check, and print what would be done, changing nothing\n"
    "  -h, --help   this text\n"
    "  --version    the version line\n"
    "  --           the end of the options: a DIR may then start with \"-\"\n"
    "Exit: 0 done, 1 a check failed (nothing changed) or output not written, 2 usage\n"
    "error, 3 the swap stopped part-way (run vorkswap again to finish it), 7 rozudida\n"
    "or vorkswap runs in DIR.\n";

// The head of every line on standard error.
constexpr std::string_view kProgramName = "vorkswap";

// Returns the exit code, so that a caller can report and leave in one statement. Both lines go to
// standard error.
int usageError(const std::string& message) {
  rozudida::platform::printErrorLine(kProgramName, message);
  std::fputs(rozudida::platform::tryHelpLine(kProgramName).c_str(), stderr);
  return exit_status::kUsage;
}

// Reads the arguments from left to right, then hands the directory to swapPair and prints what it
// reports. The first argument that ends the run wins: --help before an unknown option prints the
// help and returns kDone, after it the unknown option is the error.
int run(int argc, char** argv) {
  bool dryRun = false;
  bool optionsEnded = false;
  std::string directory;
  bool directoryGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A lone "-" and an empty argument count as directories here, as does everything after "--";
    // the empty one is refused after the loop.
    if (optionsEnded || arg.size() < 2 || arg.front() != '-') {
      if (directoryGiven) {
        return usageError("one directory at most");
      }
      directory = arg;
      directoryGiven = true;
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return exit_status::kDone;
    } else if (arg == "--version") {
      std::fputs(rozudida::platform::versionLine(kProgramName, rozudida::driver::kVersion).c_str(), stdout);
      return exit_status::kDone;
    } else if (arg == "--dry-run") {
      dryRun = true;
    } else {
      return usageError(rozudida::platform::unknownOptionMessage(arg));
    }
  }
  // An empty argument, such as a quoted shell variable that is not set, must not pass for the
  // current directory. directoryGiven tells it from no argument at all.
  if (directoryGiven && directory.empty()) {
    return usageError("an empty directory name");
  }
  rozudida::platform::HostFileSystem files(directoryGiven ? directory : ".");
  // Every usage error has returned by now, so a wrong command line never starts a swap.
  const rozudida::vorkswap::SwapResult result = rozudida::vorkswap::swapPair(files, dryRun);
  // Printed before the status is looked at, so that a swap stopped part-way still tells the steps
  // it got through.
  for (const std::string& line : result.lines) {
    std::printf("%s\n", line.c_str());
  }
  if (result.status != exit_status::kDone) {
    // Standard output may be buffered; flushing it keeps the steps ahead of the failure line when
    // both streams go to one place.
    std::fflush(stdout);
    // Every line but the lock's names a file of DIR first.
    const bool namesFile = result.status != exit_status::kRunInProgress;
    // With DIR given as db, a failure that starts with VORK.DAT is shown as db/VORK.DAT; without
    // DIR the name stands alone.
    const std::string where = directoryGiven && namesFile ? directory + "/" : std::string();
    rozudida::platform::printErrorLine(kProgramName, where + result.failure);
  }
  return result.status;
}

}  // namespace

// The standard streams are dealt with before any file is opened, since on POSIX a new file takes
// the lowest free descriptor, which could be that of a closed standard output. run finishes before
// output.close is called with its status, and what close returns is the exit code.
int main(int argc, char** argv) {
  rozudida::platform::holdClosedStandardStreams();
  rozudida::platform::StandardOutput output;
  return output.close(kProgramName, run(argc, argv));
}
