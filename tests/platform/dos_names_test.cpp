/*
 * Checks wildcard matching and case folding for file names, with a table of pattern and name pairs
 * plus a few direct calls.
 */
#include "platform/dos_names.h"

#include <gtest/gtest.h>

namespace rozudida::platform {
namespace {

TEST(WildcardMatch, FollowsTheOldRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // The near misses mark the limits: "?" needs exactly one character, so "?ORK.*" refuses ORK.PTH,
  // while ".*" also accepts a name with no extension at all.
  const Case cases[] = {
      {"VORK.DAT", "vork.dat", true},       {"VORK.DAT", "VORK.DA", false},
      {"*.DAT", "other.dat", true},         {"*.DAT", "other.ndx", false},
      {"SW000001.*", "SW000001.001", true}, {"SW000001.*", "sw000001.TMP", true},
      {"SW000001.*", "SW000001", true},     {"SW000001.*", "SW0000011.001", false},
      {"?ORK.*", "VORK.PTH", true},         {"?ORK.*", "ORK.PTH", false},
      {"*", "anything.at.all", true},       {"*.*", "nodot", true},
      {"A*B*C", "AxxBxxC", true},           {"A*B*C", "AxxBxx", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
  }
}

TEST(DosNames, CaseAndWildcards) {
  EXPECT_TRUE(equalsIgnoringCase("N-Vork.Ndx", "n-VORK.ndx"));
  EXPECT_FALSE(equalsIgnoringCase("VORK.DAT", "VORK.DA"));
  // 0xE4 and 0xC4 differ by 0x20, just as ASCII cases do, so folding by that bit alone would
  // wrongly match them.
  EXPECT_FALSE(equalsIgnoringCase("\xe4.DAT", "\xc4.DAT"));  // only ASCII letters fold
  EXPECT_TRUE(hasWildcard("OTH?R"));
  EXPECT_TRUE(hasWildcard("*.DAT"));
  EXPECT_FALSE(hasWildcard("OTHER.DAT"));
}

}  // namespace
}  // namespace rozudida::platform
