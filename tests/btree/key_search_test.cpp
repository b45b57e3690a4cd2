// compareKeys and searchNode against a plain statement of the search, over every key position and
// every hint.
#include <gtest/gtest.h>

#include <cstring>

#include "index_fixture.h"

namespace rozudida::btree::testing {
namespace {

// Checks byte comparison on hand-picked pairs, then node search against a slow reference written
// out in the test. The search test inserts nothing through the engine: it writes entries straight
// into the current node and the probe into the key buffer, where compareKeys and searchNode find
// them. The reference takes its order from compareKeys, so it checks the path of the search, not
// the byte order, which the first test covers.
TEST(CompareKeyBytes, UnsignedBytesFirstDifferenceDecides) {
  struct Case {
    std::string a, b;
    int sign;
  };
  // In the third pair X against H at byte 7 decides 1, although byte 11 alone would give -1. The
  // pair starting with 0x80 and 0x7F would come out reversed if bytes were compared as signed
  // char.
  const Case cases[] = {
      {"ABCDEFGHIJKL", "ABCDEFGHIJKL", 0},
      {"ABCDEFGHIJKL", "ABCDEFGHIJKM", -1},
      {"ABCDEFGXIJKL", "ABCDEFGHIJKM", 1},
      {std::string("\x80") + "AAAAAAAAAAA",
       "\x7F"
       "ZZZZZZZZZZZ",
       1},
      {"AAAAAAAA\xFF"
       "AAA",
       "AAAAAAAA\x01ZZZ", 1},
      {"AAAAAAAAAAA\x01", "AAAAAAAAAAA\xFE", -1},
      {"AB", "AC", -1},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.a.size(), c.b.size());
    const int result = compareKeyBytes(reinterpret_cast<const std::byte*>(c.a.data()),
                                       reinterpret_cast<const std::byte*>(c.b.data()), c.a.size());
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " / " << c.b;
  }
}

class SearchNodeTest : public IndexTest {};

TEST_F(SearchNodeTest, MatchesThePlainSearchForEveryKeyAndCount) {
  openIndex(2, 4, 10);
  const OpenIndex index = openIndexView();
  const WorkAreaView a = view();
  for (int count = 0; count <= 8; ++count) {
    const dbfiles::IndexNode node = a.currentNode();
    node.setEntryCount(static_cast<uint16_t>(count));
    for (int i = 0; i < count; ++i) {
      const char key[2] = {'B', static_cast<char>('b' + 2 * i)};  // Bb Bd Bf ...
      std::memcpy(node.entry(i).key(), key, 2);
    }
    // With 3 entries Bb, Bd, Bf the probes run from Ba to Bh, so they hit each key, each gap and
    // both outer sides.
    for (char probe = 'a'; probe <= 'b' + 2 * count; ++probe) {
      const char key[2] = {'B', probe};
      std::memcpy(a.keyBuffer(), key, 2);
      // The search as first stated: equality with the last, then the first, then bisection.
      int low = 0, high = count - 1;
      bool found = false;
      int at = -1;
      if (high >= 0 && compareKeys(index, high) == 0) {
        found = true, at = high;
      } else if (high >= 0 && compareKeys(index, 0) == 0) {
        found = true, at = 0;
      } else {
        // A miss ends with high on the last entry below the probe and low one above it. For Be
        // among Bb, Bd, Bf: middle 1 sets low to 2, middle 2 sets high to 1, so at is 1.
        while (high >= low) {
          const int middle = (low + high) / 2;
          const int order = compareKeys(index, middle);
          if (order == 0) {
            found = true, at = middle;
            break;
          }
          (order < 0 ? high : low) = order < 0 ? middle - 1 : middle + 1;
        }
        if (!found) {
          at = high;
        }
      }
      // No hint, and every hint (an entry the key may lie just above, or none there): one result.
      for (int hint = -1; hint <= count + 1; ++hint) {
        const NodeSearch search = searchNode(index, hint);
        EXPECT_EQ(search.found, found) << count << " " << probe << " " << hint;
        EXPECT_EQ(search.index, at) << count << " " << probe << " " << hint;
        if (!found) {
          // The work area keeps these bounds as unsigned 16-bit values, but high is -1 when the
          // probe lies below the first entry, so the cast brings the sign back.
          EXPECT_EQ(static_cast<int16_t>(a.u16(field::kSearchLow)), low)
              << count << " " << probe << " " << hint;
          EXPECT_EQ(static_cast<int16_t>(a.u16(field::kSearchHigh)), high)
              << count << " " << probe << " " << hint;
        }
      }
    }
  }
}

}  // namespace
}  // namespace rozudida::btree::testing
