// The program's arguments: the options read in the Linux manner, the rest as the driver's command
// words.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver_state.h"

namespace rozudida::driver {

// What the arguments ask for. Every argument up to "--" that starts with "-" (other than "-"
// alone) is an option, wherever it stands; the first that decides the request wins. The others
// are the command words, each argument one word as given: a blank inside it stays, an empty
// argument is an empty word.
struct CommandLine {
  enum class Request { Run, Help, Version, UnknownOption };
  Request request = Request::Run;
  std::vector<std::string> words;  // Run: the arguments that are no options, in order
  std::string unknownOption;       // UnknownOption: the argument that is no option of ours
  bool answerYes = false;          // -y or --yes: the confirmation prompt is answered Y
};
CommandLine readCommandLine(std::span<const std::string_view> arguments);

// The word table from the arguments: letters a to z upper-cased (no other change), one argument
// per entry. Only words 1 and 2 are used: the arguments after the 11th are dropped.
std::array<std::string, kCommandWordCount> commandWordsFrom(std::span<const std::string> arguments);

}  // namespace rozudida::driver
