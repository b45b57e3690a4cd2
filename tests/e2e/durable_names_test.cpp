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
#include "temp_dir.h"

namespace rozudida::e2e {
namespace {

// One system call of the trace, as it completed (a call that another thread's line interrupted is
// taken where it resumed), with the path its descriptor was opened under.
struct Call {
  std::string name;  // "fdatasync", "rename", ...
  std::string text;  // the arguments as strace shows them
  std::string path;  // fsync, fdatasync: the path of the descriptor, as opened
  bool succeeded = false;
};

std::vector<Call> callsOf(const std::string& trace) {
  std::vector<Call> calls;
  std::map<std::string, std::string> unfinished;  // by process id: the start of the line
  std::map<int, std::string> paths;               // descriptor -> the path it was last opened under
  for (std::string line : linesOf(trace)) {
    // The process id, padded with blanks to a width.
    const std::string pid = line.substr(0, line.find(' '));
    line = line.substr(std::min(line.find_first_not_of(' ', pid.size()), line.size()));
    if (const size_t cut = line.find(" <unfinished ...>"); cut != std::string::npos) {
      unfinished[pid] = line.substr(0, cut);
      continue;
    }
    if (line.starts_with("<... ")) {
      const size_t resumed = line.find(" resumed>");
      if (resumed == std::string::npos) {
        continue;
      }
      line = unfinished[pid] + line.substr(resumed + std::string(" resumed>").size());
    }
    // name(arguments)   = result, padded with blanks before the "=".
    const size_t open = line.find('(');
    const size_t equals = line.rfind(" = ");
    const size_t close = equals == std::string::npos ? std::string::npos : line.rfind(')', equals);
    if (open == std::string::npos || close == std::string::npos || close < open) {
      continue;  // "+++ exited", signals
    }
    Call call{line.substr(0, open), line.substr(open + 1, close - open - 1), "", false};
    const std::string result = line.substr(equals + 3);
    call.succeeded = !result.starts_with("-1");
    if (call.name == "openat" && call.succeeded) {
      const size_t quote = call.text.find('"');
      paths[std::atoi(result.c_str())] =
          call.text.substr(quote + 1, call.text.find('"', quote + 1) - quote - 1);
    }
    if (call.name == "fsync" || call.name == "fdatasync") {
      call.path = paths[std::atoi(call.text.c_str())];
    }
    calls.push_back(call);
  }
  return calls;
}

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
  if (runCommand("command -v strace >/dev/null").exitCode != 0) {
    GTEST_SKIP() << "strace is not installed (scripts/install-deps.sh installs it)";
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
