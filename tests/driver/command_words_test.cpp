/*
 * Tests the two steps from program arguments to command words. readCommandLine separates options
 * from words and settles what is asked for; commandWordsFrom then puts words, upper-cased, into a
 * table whose unused entries are empty. Both tests are tables of cases, so a new rule is best
 * added as a row.
 */
#include "driver/command_words.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace rozudida::driver {
namespace {

using Request = CommandLine::Request;

TEST(CommandLine, OptionsInTheLinuxMannerAndTheRestAsWords) {
  struct Case {
    std::vector<std::string_view> arguments;
    Request request;
    std::vector<std::string> words;  // Run: the words handed to the run
    std::string unknownOption;
    // Rows that leave this out expect false, so an option that sets it by mistake fails them.
    bool answerYes = false;
  };
  // Help, version or an unknown option settles the request, and later ones do not change it. -y
  // and --yes only set answerYes, so --help after --yes still counts. Letter case matters: -Y and
  // -V are unknown. Only the first "--" is dropped; a second one is a word.
  const Case cases[] = {
      {{}, Request::Run, {}, ""},
      {{"other"}, Request::Run, {"other"}, ""},
      {{"/data/my backups/OLD", "d"}, Request::Run, {"/data/my backups/OLD", "d"}, ""},
      {{"OTHER", "", "D"}, Request::Run, {"OTHER", "", "D"}, ""},  // an empty argument is a word
      {{"../backups/OLD"}, Request::Run, {"../backups/OLD"}, ""},
      {{"-"}, Request::Run, {"-"}, ""},  // "-" alone is no option
      {{"--help"}, Request::Help, {}, ""},
      {{"-h"}, Request::Help, {}, ""},
      {{"OTHER", "--help"}, Request::Help, {"OTHER"}, ""},  // options count wherever they stand
      {{"--version"}, Request::Version, {}, ""},
      {{"--foo"}, Request::UnknownOption, {}, "--foo"},
      {{"-V"}, Request::UnknownOption, {}, "-V"},
      {{"OTHER", "-d"}, Request::UnknownOption, {"OTHER"}, "-d"},
      {{"--help", "--foo"}, Request::Help, {}, ""},  // the first that decides wins
      {{"--foo", "--version", "-x"}, Request::UnknownOption, {}, "--foo"},
      {{"--", "--help", "-OLD"}, Request::Run, {"--help", "-OLD"}, ""},  // "--" ends the options
      {{"OTHER", "--", "--"}, Request::Run, {"OTHER", "--"}, ""},
      {{"-y", "OTHER"}, Request::Run, {"OTHER"}, "", true},
      {{"OTHER", "D", "--yes"}, Request::Run, {"OTHER", "D"}, "", true},
      {{"--yes", "--help"}, Request::Help, {}, "", true},
      {{"--", "-y"}, Request::Run, {"-y"}, ""},
      {{"-Y"}, Request::UnknownOption, {}, "-Y"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string_view a : c.arguments) {
      // The brackets make empty arguments visible in a failure message.
      trace.append("[").append(a).append("]");
    }
    SCOPED_TRACE(trace);
    const CommandLine line = readCommandLine(c.arguments);
    EXPECT_EQ(line.request, c.request);
    EXPECT_EQ(line.words, c.words);
    EXPECT_EQ(line.unknownOption, c.unknownOption);
    EXPECT_EQ(line.answerYes, c.answerYes);
  }
}

TEST(CommandWords, OneWordPerArgumentUpperCased) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> words;  // the leading words; the rest of the table is empty
  };
  // Thirteen arguments fill the words A to K; the last two are dropped without an error. An empty
  // argument keeps its place, so the words after it do not move up.
  const Case cases[] = {
      {{}, {}},
      {{"other", "d"}, {"OTHER", "D"}},
      {{"other", "", "D"}, {"OTHER", "", "D"}},  // as two blanks gave on the old command tail
      {{"/data/my backups/old"}, {"/DATA/MY BACKUPS/OLD"}},
      {{"", "OTHER"}, {"", "OTHER"}},
      {{"Ab\xE4z\tx y"}, {"AB\xE4Z\tX Y"}},  // only a-z change
      {{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m"},
       {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K"}},
  };
  for (const Case& c : cases) {
    // The first case has no arguments, so there is no first element to show.
    SCOPED_TRACE(c.arguments.empty() ? "" : c.arguments[0]);
    const auto words = commandWordsFrom(c.arguments);
    // Goes through the whole table and not just the expected words, so a leftover entry after them
    // fails too.
    for (size_t i = 0; i < words.size(); ++i) {
      EXPECT_EQ(words[i], i < c.words.size() ? c.words[i] : "") << "word " << i + 1;
    }
  }
}

}  // namespace
}  // namespace rozudida::driver
