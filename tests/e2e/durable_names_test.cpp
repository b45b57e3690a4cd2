// The order in which the binary's new files take their names, read from a trace of its system
// calls as a power cut would see them: each file's data reaches stable storage before the rename
// that gives it its name, the directory is flushed after, and N-VORK.DAT's name is on stable
// storage (the earlier N-VORK.NDX's deletion too) before the index takes the name N-VORK.NDX.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "system_call_trace.h"
#include "temp_dir.h"

namespace rozudida::e2e {
namespace {

// The position of the first call after `from` that `matches`; calls.size() when there is none.
template <typename Matches>
size_t firstAfter(const std::vector<Call>& calls, size_t from, Matches matches) {
  for (size_t i = from; i < calls.size(); ++i) {
    if (matches(calls[i])) {
      return i;
    }
  }
  return calls.size();
}

// The position of the last call before `to` that `matches`; calls.size() when there is none.
template <typename Matches>
size_t lastBefore(const std::vector<Call>& calls, size_t to, Matches matches) {
  for (size_t i = to; i-- > 0;) {
    if (matches(calls[i])) {
      return i;
    }
  }
  return calls.size();
}

TEST(DurableNamesTest, EachNameComesAfterItsDataAndIsFlushedBeforeAnythingReliesOnIt) {
  ROZUDIDA_REQUIRE_BINARIES();
  if (!straceWorks()) {
    GTEST_SKIP() << "strace is missing or may not trace here";
  }
  for (const bool inKeyOrder : {true, false}) {
    SCOPED_TRACE(inKeyOrder ? "databases in key order" : "databases to sort");
    testing::TempDir dir;
    makeSample(dir.file("VORK.DAT"), 20000, 41, inKeyOrder);
    makeSample(dir.file("OTHER.DAT"), 20000, 42, inKeyOrder);
    dir.write("N-VORK.DAT", "the earlier data");
    dir.write("N-VORK.NDX", "the earlier index");
    const CommandResult run = runCommand(
        "cd " + shellQuoted(dir.path()) + " && printf Y | " +
        underStrace(
            "-f -o trace.txt -e trace=openat,rename,renameat,renameat2,fdatasync,fsync,unlink,unlinkat") +
        shellQuoted(binDirectory() + "/rozudida") + " OTHER >/dev/null 2>stderr.txt");
    ASSERT_EQ(run.exitCode, 0) << dir.read("stderr.txt");
    EXPECT_TRUE(dir.read("N-VORK.DAT") == expectedMerge(dir.read("VORK.DAT"), dir.read("OTHER.DAT")));
    const std::vector<Call> calls = callsOf(dir.read("trace.txt"));

    const auto named = [](const char* from, const char* to) {
      return [=](const Call& c) {
        return c.succeeded && c.name.starts_with("rename") && c.text.find(from) != std::string::npos &&
               c.text.find(to) != std::string::npos;
      };
    };
    const auto dataFlushOf = [](const char* file) {
      return [=](const Call& c) {
        return c.succeeded && c.name == "fdatasync" && c.path.ends_with(std::string("/") + file);
      };
    };
    const auto directoryFlush = [](const Call& c) {
      return c.succeeded && c.name == "fsync" && c.path == "./";
    };
    const auto earlierIndexDeleted = [](const Call& c) {
      return c.succeeded && c.name.starts_with("unlink") && c.text.find("N-VORK.NDX") != std::string::npos;
    };

    const size_t deleted = firstAfter(calls, 0, earlierIndexDeleted);
    const size_t deletionFlushed = firstAfter(calls, deleted, directoryFlush);
    const size_t mergeNamed = firstAfter(calls, 0, named("N-VORK.$00", "N-VORK.DAT"));
    const size_t mergeFlushed = lastBefore(calls, mergeNamed, dataFlushOf("N-VORK.$00"));
    const size_t mergeNameFlushed = firstAfter(calls, mergeNamed, directoryFlush);
    const size_t indexNamed = firstAfter(calls, 0, named("N-VORK.$I0", "N-VORK.NDX"));
    const size_t indexFlushed = lastBefore(calls, indexNamed, dataFlushOf("N-VORK.$I0"));
    const size_t indexNameFlushed = firstAfter(calls, indexNamed, directoryFlush);
    for (const size_t at : {deleted, deletionFlushed, mergeNamed, mergeFlushed, mergeNameFlushed, indexNamed,
                            indexFlushed, indexNameFlushed}) {
      ASSERT_LT(at, calls.size()) << dir.read("trace.txt");
    }
    // The earlier index gone for good, and the merge on stable storage, before the merge's name.
    EXPECT_LT(deletionFlushed, mergeNamed);
    EXPECT_LT(mergeFlushed, mergeNamed);
    // The merge's name on stable storage, and the index's data, before the index's name.
    EXPECT_LT(mergeNameFlushed, indexNamed);
    EXPECT_LT(indexFlushed, indexNamed);
    EXPECT_LT(indexNamed, indexNameFlushed);
    // Nothing else takes either name.
    EXPECT_EQ(firstAfter(calls, mergeNamed + 1, named("", "N-VORK.DAT")), calls.size());
    EXPECT_EQ(firstAfter(calls, indexNamed + 1, named("", "N-VORK.NDX")), calls.size());
  }
}

}  // namespace
}  // namespace rozudida::e2e
