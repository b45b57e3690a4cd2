// Long seeded sequences of insert, delete, find, find-prefix, next and prev against std::map, with
// the validator after every change and full walks at checkpoints.
#include <gtest/gtest.h>

#include <random>

#include "index_fixture.h"

namespace rozudida::btree::testing {
namespace {

// Runs the same random operations on the engine and on a std::map and compares status, key and
// value after each step. The map holds keys in their stored form, cut and padded, so its order and
// its duplicates are those expected of the index. Finds also set a modelled position, from which
// walkSteps predicts what next and prev must return. At checkpoints the whole index is walked and
// reopened, so later steps start from what the file holds.
class ModelTest : public IndexTest {
 protected:
  static constexpr uint16_t kKeyLength = 3;

  // The alphabet must be 1 to 10, the number of letters in the table. With 10 letters, lengths 0
  // to 2 give at most 111 different keys and make up about three draws in five, so duplicate
  // inserts and successful deletes come up often.
  std::string randomKey(std::mt19937& random, int alphabet) {
    // Short keys, blanks and zero bytes included: padding and unsigned order both matter.
    static const char kLetters[] = {'A', 'B', ' ', '\0', '\x7F', '\x80', 'C', 'D', 'E', 'F'};
    std::string key;
    const int length = static_cast<int>(random() % 5);  // 0 to 4: cut at 3
    for (int i = 0; i < length; ++i) {
      key.push_back(kLetters[random() % static_cast<unsigned>(alphabet)]);
    }
    return key;
  }
  // Four-byte keys lose their last byte here, so ABCD and ABC are one key to the model.
  static std::string stored(std::string key) {
    key.resize(std::min<size_t>(key.size(), kKeyLength));
    return padded(key, kKeyLength);
  }

  // The model of the position: 2i on key i, 2g + 1 between key g and g + 1, nullopt for none.
  std::optional<int> position_;

  void run(uint16_t order, uint32_t seed, int steps, int alphabet) {
    ::remove(dir.file(kName).c_str());
    openIndex(kKeyLength, order, 16);
    std::mt19937 random(seed);
    // std::string compares its characters as unsigned bytes, so the map puts 0x80 after 0x7F.
    std::map<std::string, int32_t> model;
    auto sortedKeys = [&model] {
      std::vector<std::string> keys;
      for (const auto& entry : model) {
        keys.push_back(entry.first);
      }
      return keys;
    };
    auto context = [&](int step) {
      return "order " + std::to_string(order) + " seed " + std::to_string(seed) + " step " +
             std::to_string(step);
    };
    for (int step = 0; step < steps; ++step) {
      const unsigned action = random() % 100;
      const std::string key = randomKey(random, alphabet);
      // The step number is the value inserted, so a value tells which insertion stored it.
      int32_t value = step;
      if (action < 40) {
        const BtreeStatus status = engine.btreeInsert(key, area(), value);
        // emplace leaves an existing entry alone, so where->second is the older value on a
        // duplicate, and the engine must hand that one back in value.
        const auto [where, added] = model.emplace(stored(key), step);
        ASSERT_EQ(status, added ? BtreeStatus::Ok : BtreeStatus::KeyExists) << context(step);
        ASSERT_EQ(value, where->second) << context(step);
        position_.reset();
        if (added) {
          ASSERT_EQ(findings(), "") << context(step);
        }
      } else if (action < 70) {
        const BtreeStatus status = engine.btreeDelete(key, area(), value);
        const auto where = model.find(stored(key));
        ASSERT_EQ(status, where != model.end() ? BtreeStatus::Ok : BtreeStatus::NotFound) << context(step);
        if (where != model.end()) {
          ASSERT_EQ(value, where->second) << context(step);
          model.erase(where);
          ASSERT_EQ(findings(), "") << context(step);
        }
        position_.reset();
      } else if (action < 85) {
        const BtreeStatus status = engine.btreeFind(key, area(), value);
        const std::vector<std::string> keys = sortedKeys();
        const auto at = std::lower_bound(keys.begin(), keys.end(), stored(key));
        const int index = static_cast<int>(at - keys.begin());
        const bool found = at != keys.end() && *at == stored(key);
        ASSERT_EQ(status, found ? BtreeStatus::Ok : BtreeStatus::NotFound) << context(step);
        // A miss with insertion point index lies in the gap after key index - 1, which is 2 *
        // (index - 1) + 1. Between keys 1 and 2 that gives 3, and before the first key -1.
        position_ = model.empty() ? std::nullopt : std::optional<int>(found ? 2 * index : 2 * index - 1);
        // A fatal assertion inside walkSteps returns from walkSteps alone, and this run then goes
        // on.
        walkSteps(random, keys, context(step));
      } else {
        // Prefix search with n from 0 to 3 bytes of the key.
        const uint16_t n = static_cast<uint16_t>(random() % 4);
        std::string given = key;
        // n can exceed the length of the key; the prefix is then the whole key, and the engine is
        // expected to match just those bytes.
        std::string prefix = key.substr(0, std::min<size_t>(n, key.size()));
        std::string low = prefix;
        // Zero bytes make the smallest key with this prefix, so lower_bound lands on the first
        // match if there is one. An empty prefix matches every key and fails only on an empty
        // index.
        low.resize(kKeyLength, '\0');
        const std::vector<std::string> keys = sortedKeys();
        const auto at = std::lower_bound(keys.begin(), keys.end(), low);
        const bool match = at != keys.end() && at->compare(0, prefix.size(), prefix) == 0;
        const BtreeStatus status = engine.btreeFindPrefix(n, given, area(), value);
        ASSERT_EQ(status, match ? BtreeStatus::Ok : BtreeStatus::NotFound) << context(step);
        if (match) {
          // The engine writes the key it found into given, which may have come in with four bytes.
          ASSERT_EQ(given.substr(0, kKeyLength), *at) << context(step);
          ASSERT_EQ(value, model.at(*at)) << context(step);
          // Walk the rest of the prefix.
          for (auto next = at + 1;; ++next) {
            // The walk must end with NotFound at the first key outside the prefix or at the end of
            // the index, even if other keys follow.
            std::string out(kKeyLength, '?');
            const bool more = next != keys.end() && next->compare(0, prefix.size(), prefix) == 0;
            ASSERT_EQ(engine.btreeNextPrefix(out, area(), value),
                      more ? BtreeStatus::Ok : BtreeStatus::NotFound)
                << context(step);
            if (!more) {
              break;
            }
            ASSERT_EQ(out, *next) << context(step);
          }
        }
        position_.reset();
      }
      // The first checkpoint comes at step 499, so a run of 4000 steps has 8 of them.
      if (step % 500 == 499) {
        ASSERT_EQ(walkForward(), model) << context(step);
        reopen(16);
      }
    }
    ASSERT_EQ(walkForward(), model);
    ASSERT_EQ(engine.btreeClose(area()), 0);
  }

  // A few next and prev steps from the position of a find, checked against the model.
  void walkSteps(std::mt19937& random, const std::vector<std::string>& keys, const std::string& context) {
    const int count = static_cast<int>(random() % 6);
    for (int i = 0; i < count; ++i) {
      const bool forward = random() % 2 == 0;
      std::string out(kKeyLength, '?');
      int32_t value = 0;
      const BtreeStatus status =
          forward ? engine.btreeNext(out, area(), value) : engine.btreePrev(out, area(), value);
      std::optional<int> target;
      if (position_) {
        // From key 2 (position 4) next gives 3 and prev 1; from the gap at 3 they give 2 and 1.
        // The shift must round down: prev from key 0 is -1 >> 1 = -1, out of range, where a
        // division would give 0 and name key 0 again.
        const int t = forward ? (*position_ + 2) >> 1 : (*position_ - 1) >> 1;
        if (t >= 0 && t < static_cast<int>(keys.size())) {
          target = t;
        }
      }
      ASSERT_EQ(status, target ? BtreeStatus::Ok : BtreeStatus::NotFound)
          << context << (forward ? " next " : " prev ") << i;
      if (!target) {
        // A step off either end loses the position, so the steps after it must give NotFound in
        // both directions until the next find.
        position_.reset();
        continue;
      }
      ASSERT_EQ(out, keys[static_cast<size_t>(*target)]) << context;
      position_ = 2 * *target;
    }
  }
};

TEST_F(ModelTest, SmallOrdersRunEveryRepairPath) {
  for (const uint16_t order : {1, 2, 3}) {
    for (const uint32_t seed : {1u, 2u}) {
      // A failed assertion ends its own run; the remaining orders and seeds still execute.
      run(order, seed, 4000, 10);
    }
  }
}

TEST_F(ModelTest, DriverOrder) { run(20, 7, 6000, 10); }

}  // namespace
}  // namespace rozudida::btree::testing
