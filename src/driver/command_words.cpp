/*
 * Sorts the arguments into options and words in one pass, then makes the fixed table of
 * upper-cased words. The words are kept as typed until commandWordsFrom() copies them, so the
 * caller's spelling survives.
 */
#include "driver/command_words.h"

#include <algorithm>

namespace rozudida::driver {

CommandLine readCommandLine(std::span<const std::string_view> arguments) {
  CommandLine line;
  bool optionsEnded = false;
  for (const std::string_view argument : arguments) {
    // The size test comes first: it makes "-" and an empty argument words and guards argument[0].
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      line.words.emplace_back(argument);
    } else if (argument == "--") {
      // Dropped itself; a second "--" is a word.
      optionsEnded = true;
    } else if (argument == "--yes" || argument == "-y") {
      line.answerYes = true;  // decides no request: --help still wins, an unknown option still fails
    } else if (line.request != CommandLine::Request::Run) {
      // "--bogus --help" stays UnknownOption with "--bogus".
      continue;  // decided by an earlier option
    } else if (argument == "--help" || argument == "-h") {
      line.request = CommandLine::Request::Help;
    } else if (argument == "--version") {
      line.request = CommandLine::Request::Version;
    } else {
      line.request = CommandLine::Request::UnknownOption;
      line.unknownOption = argument;
    }
  }
  return line;
}

std::array<std::string, kCommandWordCount> commandWordsFrom(std::span<const std::string> arguments) {
  std::array<std::string, kCommandWordCount> words;
  // Entries beyond the arguments given stay empty.
  const size_t count = std::min(arguments.size(), words.size());
  for (size_t i = 0; i < count; ++i) {
    words[i] = arguments[i];
    for (char& c : words[i]) {
      if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
      }
    }
  }
  return words;
}

}  // namespace rozudida::driver
