// vorkswap [DIR]: puts the pair a merge wrote (N-VORK.DAT, N-VORK.NDX) in place of the current
// database (VORK.DAT, VORK.NDX) in DIR (the current directory by default), keeping the current
// files as numbered backups, or finishes a swap that was stopped (pair_swap.h).
#include <cstdio>
#include <string>
#include <string_view>

#include "driver/version.h"
#include "host/host_file_system.h"
#include "host/standard_output.h"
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

int usageError(const std::string& message) {
  std::fprintf(stderr, "vorkswap: %s\n", message.c_str());
  std::fputs("Try 'vorkswap --help'.\n", stderr);
  return exit_status::kUsage;
}

int run(int argc, char** argv) {
  bool dryRun = false;
  bool optionsEnded = false;
  std::string directory;
  bool directoryGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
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
      std::printf("vorkswap %.*s\n", static_cast<int>(rozudida::driver::kVersion.size()),
                  rozudida::driver::kVersion.data());
      return exit_status::kDone;
    } else if (arg == "--dry-run") {
      dryRun = true;
    } else {
      return usageError("unknown option '" + std::string(arg) + "'");
    }
  }
  if (directoryGiven && directory.empty()) {
    return usageError("an empty directory name");
  }
  rozudida::platform::HostFileSystem files(directoryGiven ? directory : ".");
  const rozudida::vorkswap::SwapResult result = rozudida::vorkswap::swapPair(files, dryRun);
  for (const std::string& line : result.lines) {
    std::printf("%s\n", line.c_str());
  }
  if (result.status != exit_status::kDone) {
    std::fflush(stdout);
    // Every line but the lock's names a file of DIR first.
    const bool namesFile = result.status != exit_status::kRunInProgress;
    const std::string where = directoryGiven && namesFile ? directory + "/" : std::string();
    std::fprintf(stderr, "vorkswap: %s%s\n", where.c_str(), result.failure.c_str());
  }
  return result.status;
}

}  // namespace

int main(int argc, char** argv) {
  rozudida::platform::holdClosedStandardStreams();
  rozudida::platform::StandardOutput output;
  return output.close("vorkswap", run(argc, argv));
}
