// A descent resumed at the leaf the last one left, against descents that always start at the root:
// the same operations on two indexes, one of whose blocks forgets every descent before each
// operation, give the same results, the same work areas and the same file bytes after every
// operation: through splits, deletions and the free list, steps, failed writes and reopens.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <random>

#include "index_fixture.h"
#include "write_log.h"

namespace rozudida::btree::testing {
namespace {

// With assertions on, every resumed descent is checked against a descent from the root, which
// reads: the reads a resume saves are counted only where assertions are off.
#ifdef NDEBUG
constexpr bool kReadsCounted = true;
#else
constexpr bool kReadsCounted = false;
#endif

// One index of the pair: its own fault injection over the shared host, engine and block.
struct Side {
  Side(platform::FileSystem& host, std::string fileName, bool resumes)
      : faulty(host), engine(faulty), name(std::move(fileName)), resumes(resumes) {}
  FaultyFileSystem faulty;
  BtreeEngine engine;
  std::unique_ptr<WorkAreaBlock> block;
  std::string name;
  bool resumes;
  int reads = 0;  // node and header reads over the whole run

  BtreeWorkArea& area() { return block->area; }
  void open(uint16_t keyLength, uint16_t order) {
    block = std::make_unique<WorkAreaBlock>(keyLength, order, 16);
    ASSERT_EQ(engine.btreeOpen(name, keyLength, order, 16, area()), BtreeStatus::Ok);
  }
  // Before each operation: the side that does not resume forgets what the last descent left.
  void prepare() {
    if (!resumes) {
      WorkAreaView(area()).forgetDescent();
    }
  }
  void settle() {
    reads += faulty.count(FileOp::Read);
    faulty.clearFaults();
  }
};

// What an operation gave back, for comparing the two sides.
struct Outcome {
  BtreeStatus status;
  int32_t value;
  std::string key;
  bool operator==(const Outcome&) const = default;
};

// A planned failure of an operation's n-th write (or reservation), on both sides alike: both make
// the same writes, only their reads differ.
struct Fault {
  FileOp op = FileOp::Write;
  int n = 0;  // 0: none
  bool shortWrite = false;
};

class DescentReuseTest : public IndexTest {
 protected:
  Side resuming{host, "A.NDX", true};
  Side fresh{host, "B.NDX", false};

  // What the block holds, as the engine sees it: the control block after the file handle (the
  // name and the handle differ between the sides) without descentState, which only the resuming
  // side keeps, and without the buffer references (separatorRef among them); the key buffer and the path
  // stack; then the contents of the current, second and root copy buffers, whichever buffers play them. The
  // third is left out: between operations its content is never read before it is overwritten, and the
  // resuming side keeps an upper half there.
  static std::string blockState(Side& side) {
    const WorkAreaView area(side.area());
    const auto text = [](const std::byte* from, size_t length) {
      return std::string(reinterpret_cast<const char*>(from), length);
    };
    std::string state = text(area.at(field::kNodeSize), field::kCurrentNode - field::kNodeSize);
    state.replace(field::kDescentState - field::kNodeSize, 2, 2, '\0');
    state.replace(field::kSeparatorRef - field::kNodeSize, 2, 2, '\0');
    state += text(area.at(field::kLastFindMissed), field::kControlBlockSize - field::kLastFindMissed);
    const std::byte* buffers = area.pathStep(1) + size_t{kPathStepSize} * area.heightFactor();
    state += text(area.keyBuffer(), static_cast<size_t>(buffers - area.keyBuffer()));
    for (const std::byte* buffer : {area.current(), area.second(), area.rootCopy()}) {
      state += text(buffer, area.nodeSize());
    }
    return state;
  }

  // Where two byte strings first differ, or "" when they are equal.
  static std::string firstDifference(const std::string& a, const std::string& b) {
    if (a == b) {
      return "";
    }
    const auto [at, unused] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
           ", first difference at " + std::to_string(at - a.begin());
  }

  void expectSame(const Outcome& a, const Outcome& b, const std::string& context) {
    ASSERT_EQ(a.status, b.status) << context;
    ASSERT_EQ(a.value, b.value) << context;
    ASSERT_EQ(a.key, b.key) << context;
    ASSERT_EQ(firstDifference(blockState(resuming), blockState(fresh)), "") << context << ": work areas";
    ASSERT_EQ(firstDifference(dir.read(resuming.name), dir.read(fresh.name)), "") << context << ": files";
  }

  // Keys of a pattern: ascending and descending runs (as the driver's sorted keys come), and
  // random keys among them.
  std::string nextKey(std::mt19937& random, uint32_t& counter, int& direction, uint16_t keyLength) {
    if (random() % 64 == 0) {
      direction = static_cast<int>(random() % 3) - 1;  // -1 descending, 0 random, 1 ascending
      counter = random();
    }
    const uint32_t n =
        direction == 0 ? static_cast<uint32_t>(random()) : (counter += direction * (1 + random() % 3));
    std::string key(keyLength, ' ');
    for (int i = keyLength - 1, shift = 0; i >= 0; --i, shift += 8) {
      // Narrow alphabets for short keys, so that runs wrap and meet stored keys.
      key[static_cast<size_t>(i)] = static_cast<char>(shift < 32 ? (n >> shift) & 0xFF : 'k');
    }
    if (keyLength <= 2) {
      for (char& c : key) {
        c = static_cast<char>('A' + static_cast<uint8_t>(c) % 24);
      }
    }
    return key;
  }

  enum class Op { Insert, Delete, Find, FindPrefix, Next, Prev };
  static Outcome apply(Side& side, Op op, const std::string& key, int32_t value, const Fault& fault) {
    if (fault.n != 0) {
      if (fault.shortWrite) {
        side.faulty.shortWriteAt(fault.n, 3);
      } else {
        side.faulty.failAt(fault.op, fault.n);
      }
    }
    side.prepare();
    const uint16_t keyLength = side.area().headerCopy().keyLength;
    Outcome outcome{BtreeStatus::Ok, value, std::string(keyLength, '?')};
    switch (op) {
      case Op::Insert: outcome.status = side.engine.btreeInsert(key, side.area(), outcome.value); break;
      case Op::Delete: outcome.status = side.engine.btreeDelete(key, side.area(), outcome.value); break;
      case Op::Find: outcome.status = side.engine.btreeFind(key, side.area(), outcome.value); break;
      case Op::FindPrefix:
        outcome.key = key;
        outcome.status = side.engine.btreeFindPrefix(1, outcome.key, side.area(), outcome.value);
        break;
      case Op::Next: outcome.status = side.engine.btreeNext(outcome.key, side.area(), outcome.value); break;
      case Op::Prev: outcome.status = side.engine.btreePrev(outcome.key, side.area(), outcome.value); break;
    }
    side.settle();
    return outcome;
  }

  // After an insertion the file holds the node it wrote last exactly as the current buffer does,
  // unused slots included, however much of it the write covered.
  void expectLastWriteWhole(Side& side, const std::string& context) {
    const WorkAreaView area(side.area());
    const uint32_t position = area.currentNode().selfPosition();
    const std::string file = dir.read(side.name);
    ASSERT_LE(size_t{position} + area.nodeSize(), file.size()) << context;
    EXPECT_EQ(file.substr(position, area.nodeSize()),
              std::string(reinterpret_cast<const char*>(area.current()), area.nodeSize()))
        << context << ": node at " << position;
  }

  // One operation on both sides, compared.
  void both(Op op, const std::string& key, int32_t value, const std::string& context,
            const Fault& fault = {}) {
    const Outcome a = apply(resuming, op, key, value, fault);
    const Outcome b = apply(fresh, op, key, value, fault);
    expectSame(a, b, context);
    if (op == Op::Insert && a.status == BtreeStatus::Ok) {
      expectLastWriteWhole(resuming, context);
    }
  }
  void reopenBoth(const std::string& context) {
    const dbfiles::IndexHeader header = resuming.area().headerCopy();
    for (Side* side : {&resuming, &fresh}) {
      ASSERT_EQ(side->engine.btreeClose(side->area()), 0) << context;
      side->open(header.keyLength, header.order);
    }
    expectSame({}, {}, context + " reopened");
  }
  void closeBoth() {
    // The comparison means something only when the reuse happened.
    if (kReadsCounted) {
      EXPECT_LT(resuming.reads, fresh.reads);
    }
    for (Side* side : {&resuming, &fresh}) {
      EXPECT_EQ(side->engine.btreeClose(side->area()), 0);
      ::remove(dir.file(side->name).c_str());
      side->reads = 0;
    }
  }

  void run(uint16_t keyLength, uint16_t order, uint32_t seed, int steps) {
    resuming.open(keyLength, order);
    fresh.open(keyLength, order);
    std::mt19937 random(seed);
    uint32_t counter = 0;
    int direction = 1;
    for (int step = 0; step < steps; ++step) {
      const std::string context = "K " + std::to_string(keyLength) + " M " + std::to_string(order) +
                                  " seed " + std::to_string(seed) + " step " + std::to_string(step);
      const unsigned action = random() % 100;
      const std::string key = nextKey(random, counter, direction, keyLength);
      Fault fault;
      if (random() % 16 == 0) {
        fault.n = 1 + static_cast<int>(random() % 3);
        fault.op = random() % 4 == 0 ? FileOp::Reserve : FileOp::Write;
        fault.shortWrite = fault.op == FileOp::Write && random() % 2 == 0;
      }
      const Op op = action < 55   ? Op::Insert
                    : action < 75 ? Op::Delete
                    : action < 85 ? Op::Find
                    : action < 90 ? Op::FindPrefix
                    : action < 95 ? Op::Next
                                  : Op::Prev;
      both(op, key, step, context, fault);
      if (HasFatalFailure()) {
        return;
      }
      if (random() % 400 == 0) {
        reopenBoth(context);
        if (HasFatalFailure()) {
          return;
        }
      }
    }
    closeBoth();
  }
};

TEST_F(DescentReuseTest, SameResultsBlocksAndFilesAsDescentsFromTheRoot) {
  struct Case {
    uint16_t keyLength;
    uint16_t order;
    uint32_t seed;
    int steps;
  };
  for (const Case& c : {Case{1, 1, 1, 3000}, Case{2, 1, 2, 3000}, Case{2, 2, 3, 3000}, Case{4, 3, 4, 3000},
                        Case{12, 20, 5, 4000}}) {
    run(c.keyLength, c.order, c.seed, c.steps);
    ASSERT_FALSE(HasFatalFailure());
  }
}

// The cases a stale buffer would be served in, one by one on a tree of ascending keys whose last
// leaf the next ascending key resumes at: a failed write of that leaf (the file keeps its old
// image, or part of the new one), a deletion from it, a split and a merge of it, steps away from
// it, and a reopen.
TEST_F(DescentReuseTest, ScriptedChangesOfTheLeafTheNextDescentWouldResumeAt) {
  resuming.open(12, 2);
  fresh.open(12, 2);
  int n = 100000;
  auto ascending = [&](const std::string& context, const Fault& fault = {}) {
    both(Op::Insert, std::to_string(n), n, context + " " + std::to_string(n), fault);
    ++n;
  };
  for (int i = 0; i < 40; ++i) {
    ascending("fill");
  }
  ASSERT_FALSE(HasFatalFailure());
  const std::string last = std::to_string(n - 1);
  struct Change {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Change> changes = {
      {"failed leaf write",
       [&] {
         ascending("failed", Fault{FileOp::Write, 1, false});
       }},
      {"short leaf write",
       [&] {
         ascending("short", Fault{FileOp::Write, 1, true});
       }},
      {"failed split write",
       [&] {
         ascending("split", Fault{FileOp::Write, 2, false});
       }},
      {"deletion of the last key", [&] { both(Op::Delete, std::to_string(n - 1), 0, "delete last"); }},
      {"failed deletion",
       [&] {
         both(Op::Delete, std::to_string(n - 1), 0, "delete", Fault{FileOp::Write, 1, false});
       }},
      {"deletions down to a merge",
       [&] {
         for (int k = 1; k <= 4; ++k) {
           both(Op::Delete, std::to_string(n - k), 0, "merge " + std::to_string(k));
         }
       }},
      {"steps back",
       [&] {
         both(Op::Find, last, 0, "find");
         both(Op::Prev, "", 0, "prev");
         both(Op::Prev, "", 0, "prev");
       }},
      {"reopen", [&] { reopenBoth("reopen"); }},
  };
  for (const Change& change : changes) {
    for (int round = 0; round < 3; ++round) {
      change.run();
      ASSERT_FALSE(HasFatalFailure()) << change.name;
      // Ascending keys after the change: each would resume at the last leaf.
      for (int i = 0; i < 3; ++i) {
        ascending(std::string("after ") + change.name);
        ASSERT_FALSE(HasFatalFailure()) << change.name;
      }
    }
  }
  closeBoth();
}

// Ascending insertions read no node once the descent resumes: between splits, at a leaf split
// (the parent comes from the third buffer) and after it (the upper half does). Only a split of an
// inner node reads (the grandparent), and leaves the next descent and the next leaf split to read.
TEST_F(DescentReuseTest, AscendingInsertionsReadNothingButAfterInnerSplits) {
  WriteLog log(host);
  BtreeEngine logged(log);
  WorkAreaBlock block(12, 5, 10);
  ASSERT_EQ(logged.btreeOpen(kName, 12, 5, 10, block.area), BtreeStatus::Ok);
  int32_t value = 0;
  uint32_t n = 100000;
  // Enough ascending keys for three levels at order 5.
  for (; n < 100300; ++n) {
    value = static_cast<int32_t>(n);
    ASSERT_EQ(logged.btreeInsert(std::to_string(n), block.area, value), BtreeStatus::Ok);
  }
  int quiet = 0;
  bool afterInnerSplit = true;  // the descent starts at the root
  bool parentHeld = false;      // a leaf split takes the parent from the third buffer
  for (; n < 100600; ++n) {
    log.clear();
    value = static_cast<int32_t>(n);
    ASSERT_EQ(logged.btreeInsert(std::to_string(n), block.area, value), BtreeStatus::Ok);
    // A leaf split writes the lower half, the upper half, the header and the parent.
    const bool leafSplit = log.writes().size() == 4;
    const bool innerSplit = log.writes().size() > 4;
    if (kReadsCounted && !innerSplit && !afterInnerSplit && (parentHeld || !leafSplit)) {
      EXPECT_EQ(log.reads(), 0) << n;
      ++quiet;
    }
    afterInnerSplit = innerSplit;
    parentHeld = !innerSplit && (parentHeld || leafSplit);
  }
  if (kReadsCounted) {
    EXPECT_GT(quiet, 250);
  }
  ASSERT_EQ(logged.btreeClose(block.area), 0);
  EXPECT_EQ(findings(), "");
}

// The engine is the file's sole writer while a block is open. A node changed on the file by another
// writer under a resumable descent makes the next resumed descent disagree with a descent from the
// root: a build with assertions on stops there.
TEST_F(DescentReuseTest, AResumeOverANodeAnotherWriterChangedFailsTheDebugCheck) {
  if (kReadsCounted) {
    GTEST_SKIP() << "the check runs with assertions on";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto resumeOverAChangedNode = [this] {
    openIndex(12, 5, 10);
    int32_t value = 0;
    for (uint32_t n = 100000; n < 100300; ++n) {
      value = static_cast<int32_t>(n);
      ASSERT_EQ(engine.btreeInsert(std::to_string(n), area(), value), BtreeStatus::Ok);
    }
    // The rightmost key: the next find of it resumes at the node this one ends at.
    ASSERT_EQ(engine.btreeFind("100299", area(), value), BtreeStatus::Ok);
    ASSERT_GT(view().pathDepth(), 1);
    // A byte of the found key's value: the file stays a sound tree, so only the stale resume can
    // part the two descents (a damaged file may part them too, and fails no check).
    const off_t valueAt = view().topPosition() + dbfiles::kNodeHeaderSize +
                          view().topIndex() * off_t{dbfiles::indexEntrySize(12)} + 12;
    const int fd = ::open(dir.file(kName).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const char changed = 'x';
    ASSERT_EQ(::pwrite(fd, &changed, 1, valueAt), 1);
    ::close(fd);
    (void)engine.btreeFind("100299", area(), value);
  };
  EXPECT_DEATH(resumeOverAChangedNode(), "descentFromRootAgrees");
}

}  // namespace
}  // namespace rozudida::btree::testing
