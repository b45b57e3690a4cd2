// vorkndx: inspects, checks and mends an index file with the engine's own operations.
//
//   vorkndx check INDEX [DATAFILE]   structural check; with DATAFILE also the keys of its records
//   vorkndx stats INDEX              header fields, depth, nodes, free list, fill
//   vorkndx list INDEX [--reverse]   every key in key order: hex bytes, a blank, the data value
//   vorkndx find INDEX KEY           one key
//   vorkndx find --text INDEX TEXT   the keys of every record of one key text
//   vorkndx prefix INDEX KEY         every key that begins with KEY
//   vorkndx delete INDEX KEY...      removes keys, from a sound index only unless --force
//
// KEY is text, or hexadecimal after "0x". K and M come from the file's header; the height factor
// is 10 unless --height N says otherwise. Exit codes: 0 done (and sound, for check), 1 a key not
// found, a check that failed, an unsound index that delete refuses or standard output that could
// not be written, 2 a usage error, 3 a file that cannot be read or is no index (for check too), or
// an engine failure.
//
// Every command but delete works through a file system that can only read, so it runs on an index
// of mode 0444 or on a read-only medium and can never change the file; delete opens the index for
// writing and says so when it cannot. delete first checks the file as check does and refuses an
// unsound one (exit 1, the first finding): the engine's deletion trusts the structure it walks, so
// on a damaged file it may make things worse and still report success. --force skips the check.
//
// Every read of the format goes through the engine, the validator or the header codec: this tool
// has no reader of its own. This file reads the command line and runs the command's row of
// kCommands; each command is a file of its own.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/version.h"
#include "host/host_file_system.h"
#include "host/standard_output.h"
#include "platform/program_lines.h"
#include "platform/read_only_file_system.h"
#include "platform/requests_to_end.h"
#include "vorkndx/command.h"

namespace rozudida::vorkndx {
namespace {

// Every line fits a terminal of 80 columns.
constexpr const char* kUsage =
    "usage: vorkndx [--height N] COMMAND INDEX [ARGUMENTS]\n"
    "Inspects, checks and mends an index file.\n"
    "  check INDEX [DATAFILE]   check every invariant of the file; with DATAFILE\n"
    "                           also that the index holds exactly one key per\n"
    "                           record that carries a key (an index of the first\n"
    "                           records only: \"sound; covers records 1-n\")\n"
    "  stats INDEX              header fields, depth, node count, free-list length,\n"
    "                           fill\n"
    "  list INDEX [--reverse]   every key in key order (--reverse: descending)\n"
    "  find INDEX KEY           the key, if stored (a key is the key text and the\n"
    "                           record number)\n"
    "  find --text INDEX TEXT   the keys of every record whose key text is TEXT\n"
    "  prefix INDEX KEY         every key that begins with KEY\n"
    "  delete INDEX KEY...      remove the keys (the one command that writes);\n"
    "                           refused on an index that check finds unsound,\n"
    "                           unless --force\n"
    "A line of output is a key's bytes in lower-case hexadecimal, a blank, its data\n"
    "value; for a data record's key then its key text and record number:\n"
    "  ... 255 \"001B3676\" record 255\n"
    "KEY is text, or hexadecimal after 0x (0x41420d). Key length and order come\n"
    "from the file.\n"
    "  --height N   height factor of the engine (default 10: trees of up to 9 levels)\n"
    "  --text       find: KEY is a key text, taken as it is\n"
    "  --force      delete: skip the check, work on an unsound index all the same\n"
    "  -h, --help   this text\n"
    "  --version    the version line\n"
    "  --           the end of the options: an INDEX or KEY may then start with \"-\"\n"
    "Exit: 0 done, 1 not found, check failed, delete refused or output not\n"
    "written, 2 usage error, 3 unreadable or not an index, 128+n ended by signal n\n"
    "(delete: once the deletion under way was whole).\n";

int usageError(const std::string& message) {
  printError(message);
  std::fputs(platform::tryHelpLine(kProgramName).c_str(), stderr);
  return kExitUsage;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// KEY as given on the command line: text, or an even number of hexadecimal digits after "0x".
std::optional<std::string> parseKey(std::string_view argument) {
  if (argument.size() < 2 || argument[0] != '0' || (argument[1] != 'x' && argument[1] != 'X')) {
    return std::string(argument);
  }
  const std::string_view digits = argument.substr(2);
  if (digits.size() % 2 != 0) {
    return std::nullopt;
  }
  std::string key;
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int high = hexDigit(digits[i]);
    const int low = hexDigit(digits[i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    key.push_back(static_cast<char>(high * 16 + low));
  }
  return key;
}

// One command of the command line, a row of kCommands.
struct Command {
  const char* name;      // the command's word
  size_t leastOperands;  // operands that follow the word, INDEX included: at least
  size_t mostOperands;   // and at most
  bool keyOperands;      // the operands after INDEX are keys, read into Options::keys
  bool writes;           // opens the index for writing; the others read through a read-only file system
  const char* option;    // the option that belongs to this command alone; null when none
  int (*run)(platform::FileSystem& files, const Options& options);  // the command, its exit code
};

// clang-format off
constexpr Command kCommands[] = {
    {"check",  1, 2,        false, false, nullptr,     runCheck},
    {"stats",  1, 1,        false, false, nullptr,     runStats},
    {"list",   1, 1,        false, false, "--reverse", runList},
    {"find",   2, 2,        true,  false, "--text",    runFind},
    {"prefix", 2, 2,        true,  false, nullptr,     runPrefix},
    {"delete", 2, SIZE_MAX, true,  true,  "--force",   runDelete},
};
// clang-format on

// The options that belong to one command each, in the order their misuse is told.
struct Flag {
  const char* name;
  bool Options::*set;
};
constexpr Flag kFlags[] = {
    {"--reverse", &Options::reverse}, {"--force", &Options::force}, {"--text", &Options::text}};

const Command* findCommand(std::string_view name) {
  for (const Command& command : kCommands) {
    if (name == command.name) {
      return &command;
    }
  }
  return nullptr;
}

bool parseHeight(std::string_view text, uint16_t& height) {
  if (text.empty() || text.size() > 5 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const unsigned long value = std::strtoul(std::string(text).c_str(), nullptr, 10);
  if (value < 1 || value > 65535) {
    return false;
  }
  height = static_cast<uint16_t>(value);
  return true;
}

// Reads the options and the words into `options`; an exit code when the arguments end the run
// here (help, version, a usage error), else nullopt.
std::optional<int> readArguments(int argc, char** argv, Options& options) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const Flag* flag =
        std::find_if(std::begin(kFlags), std::end(kFlags), [&](const Flag& f) { return arg == f.name; });
    // A word may start with one "-" (a key such as -1): of those only -h is an option.
    if (optionsEnded || ((arg.size() < 2 || arg.substr(0, 2) != "--") && arg != "-h")) {
      options.words.emplace_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    } else if (arg == "--version") {
      std::fputs(platform::versionLine(kProgramName, driver::kVersion).c_str(), stdout);
      return kExitOk;
    } else if (flag != std::end(kFlags)) {
      options.*(flag->set) = true;
    } else if (arg == "--height" || arg.substr(0, 9) == "--height=") {
      std::string_view value;
      if (arg == "--height") {
        if (i + 1 >= argc) {
          return usageError("--height needs a number");
        }
        value = argv[++i];
      } else {
        value = arg.substr(9);
      }
      if (!parseHeight(value, options.heightFactor)) {
        return usageError("--height needs a number from 1 to 65535, not '" + std::string(value) + "'");
      }
    } else {
      return usageError(platform::unknownOptionMessage(arg));
    }
  }
  return std::nullopt;
}

int run(int argc, char** argv) {
  Options options;
  if (const std::optional<int> exit = readArguments(argc, argv, options)) {
    return *exit;
  }
  if (options.words.empty()) {
    return usageError("no command given");
  }
  const std::string& name = options.words[0];
  const Command* command = findCommand(name);
  if (command == nullptr) {
    return usageError("unknown command '" + name + "'");
  }
  const size_t operands = options.words.size() - 1;
  if (operands < command->leastOperands || operands > command->mostOperands) {
    return usageError(name + ": wrong number of arguments");
  }
  for (const Flag& flag : kFlags) {
    const bool own = command->option != nullptr && std::string_view(command->option) == flag.name;
    if (options.*(flag.set) && !own) {
      const auto owner = std::find_if(std::begin(kCommands), std::end(kCommands), [&](const Command& c) {
        return c.option != nullptr && std::string_view(c.option) == flag.name;
      });
      return usageError(std::string(flag.name) + " belongs to " + owner->name + " only");
    }
  }
  for (size_t i = 2; i < options.words.size() && command->keyOperands; ++i) {
    // A key text is taken as it is: "0x" starts no hexadecimal there.
    const std::optional<std::string> key = options.text ? options.words[i] : parseKey(options.words[i]);
    if (!key) {
      return usageError("'" + options.words[i] + "' is no key: 0x needs pairs of hexadecimal digits");
    }
    options.keys.push_back(*key);
  }

  platform::HostFileSystem host(".");
  if (command->writes) {
    return command->run(host, options);
  }
  platform::ReadOnlyFileSystem files(host);
  return command->run(files, options);
}

}  // namespace
}  // namespace rozudida::vorkndx

int main(int argc, char** argv) {
  rozudida::platform::StandardOutput output;
  const int status = output.close(rozudida::vorkndx::kProgramName, rozudida::vorkndx::run(argc, argv));
  // A request to end that delete held off ends the process now, with its output written.
  if (const int signalNumber = rozudida::platform::pendingRequestToEnd(); signalNumber != 0) {
    rozudida::platform::endBySignal(signalNumber);
  }
  return status;
}
