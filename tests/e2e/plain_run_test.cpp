// The binary without a terminal: answers on standard input, the plain screen image on standard
// output.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "driver/end_diagnostic.h"
#include "driver/help_text.h"
#include "driver/merge_run.h"
#include "driver/start_up.h"
#include "driver/version.h"
#include "e2e_support.h"
#include "merge_check.h"
#include "temp_dir.h"

namespace rozudida::e2e {
namespace {

// Built with AddressSanitizer or ThreadSanitizer (GCC names them with macros, clang as features).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

class PlainRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ROZUDIDA_REQUIRE_BINARIES();
    dir.write("VORK.DAT", std::string(38, 'A'));
    dir.write("OTHER.DAT", std::string(38, 'B'));
  }

  // Runs rozudida in the scratch directory; `prefix` goes before the binary (input, settings).
  // Without input of its own, standard input is /dev/null: these runs never see a terminal there,
  // where they would show themselves.
  CommandResult rozudida(const std::string& prefix, const std::string& arguments) {
    const bool ownInput = prefix.find('|') != std::string::npos || arguments.find('<') != std::string::npos;
    return runCommand("cd " + shellQuoted(dir.path()) + " && " + prefix + " " +
                      shellQuoted(binDirectory() + "/rozudida") + " " + arguments +
                      (ownInput ? "" : " </dev/null") + " 2>stderr.txt");
  }

  testing::TempDir dir;
};

TEST_F(PlainRunTest, EndsAndTheirScreenImages) {
  struct Case {
    const char* name;
    const char* prefix;
    const char* arguments;
    std::vector<std::string> shown;     // each appears in standard output
    std::vector<std::string> notShown;  // none appears
    int status;
  };
  // clang-format off
  const Case cases[] = {
      // name                     prefix of the command, its arguments
      //   shown; not shown; status
      {"refused with n",          "printf n |", "other",
          {"╔════", "║           VORK (Quorvane) Version 2.0", "Press  <ESC>  to abort processing",
           " Initializing ", "Continue (Y/N)", "REQUIRES FCBS=32,32"}, {"Sort/Merge"}, 4},
      {"end of input at the prompt is a refusal",
                                  "", "OTHER </dev/null",
          {"Continue (Y/N)"}, {"Sort/Merge"}, 4},
      // Not a descriptor that the run opens itself and waits on for ever.
      {"a closed standard input is the end of input at the prompt",
                                  "timeout 20", "OTHER <&-",
          {"Continue (Y/N)"}, {"Sort/Merge"}, 4},
      // From a file, not a pipe: a pipe's writer may not have run by the time of the first refresh.
      {"Escape at the first refresh",
                                  "printf '\\033' > escape.txt &&", "OTHER < escape.txt",
          {"╚═══"}, {"Initializing", "Continue"}, 4},
      {"missing source",          "", "NOPE",
          {"NOPE.DAT not found!!!\n ╔═══"}, {"Initializing"}, 3},
      {"earlier version",         "touch VORK.PTH && printf Y |", "OTHER",
          {"WARNING:  A VORK 1.x VORK.PTH"}, {"╔"}, 3},
      {"no path: the syntax text", "", "",
          {"Syntax:\nROZUDIDA D:\\PATH\\FILESPEC\n\nWhere:\n"}, {"╔"}, 2},
      {"a name with a full stop", "", "OTHER.DAT",
          {"Syntax:"}, {"╔"}, 2},
      {"path with a plus",        "cp OTHER.DAT VORK+OTHER.DAT && printf Y |", "VORK+OTHER",
          {"Syntax:"}, {"╔"}, 2},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult result = rozudida(c.prefix, c.arguments);
    EXPECT_EQ(result.exitCode, c.status);
    for (const std::string& text : c.shown) {
      EXPECT_NE(result.output.find(text), std::string::npos) << text << " in\n" << result.output;
    }
    for (const std::string& text : c.notShown) {
      EXPECT_EQ(result.output.find(text), std::string::npos) << text << " in\n" << result.output;
    }
    EXPECT_EQ(dir.read("VORK.DAT"), std::string(38, 'A'));
    EXPECT_FALSE(dir.exists("N-VORK.DAT"));
    EXPECT_FALSE(dir.exists("N-VORK.NDX"));
    runCommand("rm -f " + shellQuoted(dir.file("VORK.PTH")));
  }
}

TEST_F(PlainRunTest, HelpVersionAndABadMemorySetting) {
  CommandResult result = rozudida("", "--help");
  EXPECT_EQ(result.exitCode, 0);
  std::string help;
  for (const std::string_view line : driver::helpTextLines()) {
    help.append(line).append("\n");
  }
  EXPECT_EQ(result.output, help);
  // The usage line first, short enough to read at a glance, lines that fit 80 columns; the
  // tables are the manual's.
  EXPECT_TRUE(help.starts_with("Usage: rozudida [OPTION]... PATH [D]\n")) << help;
  const std::vector<std::string> lines = linesOf(help);
  EXPECT_LE(lines.size(), 40u);
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 80u) << line;
  }
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(lines[2].starts_with("Example: ") && lines[2].find(" rozudida ") != std::string::npos)
      << "the example, third: " << lines[2];
  EXPECT_NE(help.find("man rozudida"), std::string::npos);
  EXPECT_EQ(help.find("Critical Error"), std::string::npos);
  EXPECT_EQ(rozudida("", "-h").output, help);

  result = rozudida("", "--version");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "rozudida " + std::string(driver::kVersion) + "\n");

  result = rozudida("printf Y | ROZUDIDA_SORT_MEMORY=lots", "OTHER");
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.output, "");
  EXPECT_NE(dir.read("stderr.txt").find("ROZUDIDA_SORT_MEMORY"), std::string::npos);
  EXPECT_FALSE(dir.exists("N-VORK.DAT"));

  for (const char* threads : {"0", "many", ""}) {
    SCOPED_TRACE(threads);
    result = rozudida(std::string("printf Y | ROZUDIDA_THREADS=") + threads, "OTHER");
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.output, "");
    EXPECT_NE(dir.read("stderr.txt").find("ROZUDIDA_THREADS"), std::string::npos);
    EXPECT_FALSE(dir.exists("N-VORK.DAT"));
  }
}

TEST_F(PlainRunTest, PathsAndOptionsAsLinuxUsersWriteThem) {
  for (const char* sub : {"my backups", ".vork", "vork-2.0"}) {
    ASSERT_EQ(runCommand("mkdir " + shellQuoted(dir.file(sub))).exitCode, 0);
    dir.write(std::string(sub) + "/OLD.DAT", std::string(38, 'C'));
  }
  dir.write("-OLD.DAT", std::string(38, 'D'));
  const std::string tryHelp = "Try 'rozudida --help'.\n";
  struct Case {
    std::string arguments;  // shell words
    int status;
    std::string shown;   // appears in standard output
    std::string errors;  // all of standard error
  };
  const Case cases[] = {
      {"'my backups/OLD'", 0, "Finish:", ""},
      {"./.vork/OLD", 0, "Finish:", ""},
      {shellQuoted(dir.file("vork-2.0")) + "/../vork-2.0/OLD", 0, "Finish:", ""},
      {"OTHER '' D", 0, "Finish:", ""},
      {"-- -OLD", 0, "Finish:", ""},
      {"'my backups/OLD.DAT'", 2, "Syntax:", "rozudida: give the name without .DAT: my backups/OLD\n"},
      {"other.dat", 2, "Syntax:", "rozudida: give the name without .DAT: other\n"},
      {"vork-2.0/OLD.BAK", 2, "Syntax:",
       "rozudida: vork-2.0/OLD.BAK: the name must hold no full stop, directories may (give it without .DAT; "
       "try 'rozudida --help')\n"},
      {"--foo", 2, "", "rozudida: unknown option '--foo'\n" + tryHelp},
      {"-V OTHER", 2, "", "rozudida: unknown option '-V'\n" + tryHelp},
      {"OTHER -d", 2, "", "rozudida: unknown option '-d'\n" + tryHelp},
      {"-OLD", 2, "", "rozudida: unknown option '-OLD'\n" + tryHelp},
      {"-", 3, "-.DAT not found!!!",
       "rozudida: -.DAT: No such file or directory (give the path of the database to add, without .DAT)\n"},
      {"\"$(printf -- '--a\\033[2J')\"", 2, "", "rozudida: unknown option '--a\\033[2J'\n" + tryHelp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const CommandResult result = rozudida("printf Y |", c.arguments);
    EXPECT_EQ(result.exitCode, c.status);
    if (c.shown.empty()) {
      EXPECT_EQ(result.output, "");
    } else {
      EXPECT_NE(result.output.find(c.shown), std::string::npos) << result.output;
    }
    EXPECT_EQ(dir.read("stderr.txt"), c.errors);
    EXPECT_EQ(dir.exists("N-VORK.DAT"), c.status == 0);
    runCommand("cd " + shellQuoted(dir.path()) + " && rm -f N-VORK.DAT N-VORK.NDX");
  }
}

// --yes answers the prompt for a script: whatever standard input holds is never read for it.
TEST_F(PlainRunTest, YesAnswersThePromptWithoutReadingIt) {
  struct Case {
    std::string prefix;
    std::string arguments;
    int status;
    std::string shown;  // appears in standard output
  };
  const Case cases[] = {
      {"", "-y OTHER", 0, "Finish:"},
      {"", "OTHER --yes D", 0, "Finish:"},
      {"printf n |", "--yes OTHER", 0, "Finish:"},
      // An Escape waiting on standard input is still read at the first refresh.
      {"printf '\\033' > escape.txt &&", "--yes OTHER < escape.txt", 4, "Press  <ESC>"},
      // The checks before the prompt still refuse.
      {"touch VORK.PTH &&", "--yes OTHER", 3, "WARNING:  A VORK 1.x VORK.PTH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix + " " + c.arguments);
    const CommandResult result = rozudida(c.prefix, c.arguments);
    EXPECT_EQ(result.exitCode, c.status) << dir.read("stderr.txt");
    EXPECT_NE(result.output.find(c.shown), std::string::npos) << result.output;
    EXPECT_EQ(dir.exists("N-VORK.DAT"), c.status == 0);
    runCommand("cd " + shellQuoted(dir.path()) + " && rm -f N-VORK.DAT N-VORK.NDX VORK.PTH");
  }
}

TEST_F(PlainRunTest, FullMergeOfTwoSampleDatabases) {
  makeSample(dir.file("VORK.DAT"), 50000, 11);
  makeSample(dir.file("OTHER.DAT"), 50000, 12);
  const std::string current = dir.read("VORK.DAT");
  const std::string added = dir.read("OTHER.DAT");

  // In one memory-load and through work files, on one thread and on several: the same files result.
  for (const char* memory : {"", "ROZUDIDA_SORT_MEMORY=256K", "ROZUDIDA_THREADS=1",
                             "ROZUDIDA_THREADS=3 ROZUDIDA_SORT_MEMORY=1M"}) {
    SCOPED_TRACE(memory);
    const CommandResult result = rozudida(std::string("printf Y | ") + memory, "other");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.output.find("   Indexing   "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(" 100001"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Total: 100000"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Finish:"), std::string::npos) << result.output;
    expectMergedFiles(dir, current, added);
    EXPECT_EQ(runCommand("ls " + shellQuoted(dir.path()) + " | grep -c '^SW'").output, "0\n");
  }
}

TEST_F(PlainRunTest, OfTwoRunsStartedTogetherInOneDirectoryOneGoesAhead) {
  makeSample(dir.file("VORK.DAT"), 20000, 21);
  makeSample(dir.file("FIRST.DAT"), 20000, 22);
  makeSample(dir.file("SECOND.DAT"), 20000, 23);
  const std::string current = dir.read("VORK.DAT");
  const std::map<std::string, std::string> added = {{"FIRST", dir.read("FIRST.DAT")},
                                                    {"SECOND", dir.read("SECOND.DAT")}};
  // Neither gets its answer before one of them has ended: the one that did not go ahead ends at
  // start-up, while the other waits at the prompt with the directory claimed. (The bound of 30 s
  // on the wait matters only when both went ahead: both then get their answers and the statuses
  // tell.)
  const CommandResult both = runCommand(
      "cd " + shellQuoted(dir.path()) + " && mkfifo FIRST.in SECOND.in && for n in FIRST SECOND; do ( " +
      shellQuoted(binDirectory() + "/rozudida") +
      " $n <$n.in >$n.out 2>$n.err; echo $? >$n.status ) & done; exec 3>FIRST.in 4>SECOND.in; i=0; "
      "while [ ! -s FIRST.status ] && [ ! -s SECOND.status ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); "
      "done; trap '' PIPE; printf Y >&3 2>/dev/null; printf Y >&4 2>/dev/null; exec 3>&- 4>&-; wait");
  ASSERT_EQ(both.exitCode, 0);
  std::map<std::string, std::string> byStatus;
  for (const auto& [name, bytes] : added) {
    byStatus[dir.read(name + ".status")] = name;
  }
  ASSERT_EQ(byStatus.size(), 2u) << "one went ahead, one did not";
  ASSERT_EQ(byStatus.count("0\n"), 1u);
  ASSERT_EQ(byStatus.count("7\n"), 1u);
  const std::string winner = byStatus["0\n"], loser = byStatus["7\n"];
  EXPECT_NE(dir.read(winner + ".out").find("Finish:"), std::string::npos);
  const std::string refused = dir.read(loser + ".out");
  EXPECT_EQ(refused.rfind(std::string(driver::kRunInProgressLine) + "\n", 0), 0u) << refused;
  EXPECT_EQ(refused.find("Continue (Y/N)"), std::string::npos) << refused;
  // The merged files are the winner's alone; nothing else changed.
  expectMergedFiles(dir, current, added.at(winner), winner + ".DAT");
  EXPECT_TRUE(dir.read(loser + ".DAT") == added.at(loser));
}

TEST_F(PlainRunTest, AWriteBeyondTheFileSizeLimitFailsLikeAFullDisk) {
  makeSample(dir.file("VORK.DAT"), 50000, 11);
  makeSample(dir.file("OTHER.DAT"), 50000, 12);
  // N-VORK.DAT takes 3,800,000 bytes, N-VORK.NDX a little more. The shell's limit is in blocks of
  // 512 bytes.
  struct Case {
    const char* limit;
    int status;
    const char* shown;
  };
  // In the index pass the limit cuts an appended node short, at a different place in it each time:
  // the index is left cut back to its header's length, and sound.
  const Case cases[] = {{"4000", 5, "Critical Error in Sort Routine!!!"},
                        {"7700", 6, "*DOS I/O error"},
                        {"7731", 6, "*DOS I/O error"},
                        {"7763", 6, "*DOS I/O error"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    runCommand("rm -f " + shellQuoted(dir.file("N-VORK.DAT")) + " " + shellQuoted(dir.file("N-VORK.NDX")));
    const CommandResult result = rozudida(std::string("ulimit -f ") + c.limit + "; printf Y |", "OTHER");
    EXPECT_EQ(result.exitCode, c.status);
    EXPECT_NE(result.output.find(c.shown), std::string::npos) << result.output;
    if (c.status == 6) {
      const CommandResult check = runCommand(shellQuoted(binDirectory() + "/vorkndx") + " check " +
                                             shellQuoted(dir.file("N-VORK.NDX")) + " 2>&1");
      EXPECT_EQ(check.exitCode, 0) << check.output;
    }
  }
}

// A disk that fills up in the index pass, or just as the index's first write comes, ends the run
// with the index failure and leaves a sound N-VORK.NDX, or none at all; N-VORK.DAT is complete.
// The disk is a small tmpfs in a mount namespace of its own (root only; skipped elsewhere).
TEST_F(PlainRunTest, AFullDiskInTheIndexPassLeavesASoundIndexOrNone) {
  if (runCommand("unshare -m mount -t tmpfs -o size=4k tmpfs /mnt 2>/dev/null").exitCode != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root and unshare)";
  }
  // 20,480 records fill 190 pages of 4 KiB, the merged file 380 pages.
  makeSample(dir.file("CURRENT.DAT"), 20480, 11);
  makeSample(dir.file("ADDED.DAT"), 20480, 12);
  const std::string expected = expectedMerge(dir.read("CURRENT.DAT"), dir.read("ADDED.DAT"));
  dir.write("full-disk.sh", R"(size=$1 rozudida=$2 vorkndx=$3 added=$4
mkdir -p disk && mount -t tmpfs -o size=$size tmpfs disk && cd disk || exit 1
cp ../CURRENT.DAT VORK.DAT
printf Y | "$rozudida" "$added" > ../screen.txt 2>../stderr.txt
status=$?
grep -a '^\*' ../screen.txt
echo "status $status"
if [ -e N-VORK.NDX ]; then "$vorkndx" check N-VORK.NDX; else echo "no index"; fi
cp N-VORK.DAT ../MERGED.DAT
)");
  struct Case {
    const char* size;
    const char* shown;   // the failure line, the status and what is left of the index
    const char* reason;  // how the stderr line begins
  };
  const Case cases[] = {
      // 570 pages: none left for the index, whose header is written under its temporary name.
      {"2280k", "*DOS Write error\nstatus 6\nno index\n",
       "rozudida: N-VORK.$I0: No space left on device (index failure \"*DOS Write error\"; N-VORK.DAT is "
       "complete, there is no N-VORK.NDX; free space on the disk and run rozudida again)\n"},
      {"3200k",
       "*DOS I/O error\nstatus 6\nN-VORK.NDX: sound: ", "rozudida: N-VORK.$I0: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const CommandResult result =
        runCommand("cd " + shellQuoted(dir.path()) + " && unshare -m sh -c '. ./full-disk.sh' sh " + c.size +
                   " " + shellQuoted(binDirectory() + "/rozudida") + " " +
                   shellQuoted(binDirectory() + "/vorkndx") + " " + shellQuoted(dir.file("ADDED")) + " 2>&1");
    EXPECT_EQ(result.output.rfind(c.shown, 0), 0u) << result.output;
    // Told before the prompt that the disk may not hold the index, then why the index step failed.
    const std::vector<std::string> lines = linesOf(dir.read("stderr.txt"));
    ASSERT_EQ(lines.size(), 2u) << dir.read("stderr.txt");
    EXPECT_EQ(lines[0].rfind("rozudida: N-VORK.NDX: the disk may be too small for the index: of ", 0), 0u);
    EXPECT_EQ((lines[1] + "\n").rfind(c.reason, 0), 0u) << lines[1];
    EXPECT_TRUE(dir.read("MERGED.DAT") == expected);
  }
}

// With the address space limited, a run that cannot have the memory it needs ends as the sort's
// failure (code 203) or the index's, never by a signal, and leaves no work file behind; where the
// limit allows, it completes. On 16 threads with the default load, and on one thread with a small
// load (work files, merges, the file layer's buffers).
TEST_F(PlainRunTest, AShortageOfAddressSpaceIsAFailureOfTheStep) {
  if (kSanitized) {
    GTEST_SKIP() << "a sanitizer reserves more address space than any limit here";
  }
  makeSample(dir.file("VORK.DAT"), 200000, 21, false);
  makeSample(dir.file("OTHER.DAT"), 100000, 22, false);
  const std::string current = dir.read("VORK.DAT");
  const std::string merged = expectedMerge(current, dir.read("OTHER.DAT"));
  struct Case {
    const char* settings;
    int fromKiB;
    int toKiB;
  };
  const Case cases[] = {{"ROZUDIDA_THREADS=16", 60000, 330000},
                        {"ROZUDIDA_THREADS=1 ROZUDIDA_SORT_MEMORY=1M", 9000, 33000}};
  std::map<int, int> ends;
  for (const Case& c : cases) {
    for (int limit = c.fromKiB; limit <= c.toKiB; limit += (c.toKiB - c.fromKiB) / 12) {
      SCOPED_TRACE(std::string(c.settings) + ", ulimit -v " + std::to_string(limit));
      runCommand("cd " + shellQuoted(dir.path()) + " && rm -f N-VORK.DAT N-VORK.NDX");
      const CommandResult result =
          rozudida("ulimit -v " + std::to_string(limit) + "; printf Y | " + c.settings, "OTHER");
      ++ends[result.exitCode];
      ASSERT_TRUE(result.exitCode == 0 || result.exitCode == 5 || result.exitCode == 6) << result.output;
      if (result.exitCode == 5) {
        EXPECT_NE(result.output.find("Code:  203"), std::string::npos) << result.output;
        // What to do fits every setting, the smallest load too.
        EXPECT_EQ(
            dir.read("stderr.txt"),
            "rozudida: sort code 203: not enough memory for the sort (free memory or raise ulimit -v, or "
            "give the sort a smaller ROZUDIDA_SORT_MEMORY or fewer ROZUDIDA_THREADS)\n");
      }
      if (result.exitCode == 6) {
        EXPECT_NE(result.output.find("*Not enough memory for the index"), std::string::npos) << result.output;
      }
      if (result.exitCode == 0) {
        EXPECT_TRUE(dir.read("N-VORK.DAT") == merged);
      }
      EXPECT_EQ(runCommand("cd " + shellQuoted(dir.path()) + " && ls | grep -c -e '^SW' -e '\\$'").output,
                "0\n");
      EXPECT_TRUE(dir.read("VORK.DAT") == current);
    }
  }
  // The sweeps run from too little for the sort to enough for the whole run.
  EXPECT_GT(ends[5], 0);
  EXPECT_GT(ends[0], 0);
}

// Under a limit that leaves only a few pages past what the process needs to start at all, the run
// ends as a failure of its own (the sort's code 203, say), never by a signal: its start-up's own
// needs (the painted stack region, the fault handlers' stack) give way. Below that floor nothing
// of the program runs: the loader cannot map the libraries (127), or the C++ runtime could not
// reserve its memory for exceptions and ends at the first allocation that fails (SIGABRT,
// "terminate called without an active exception"). The sweep rises from there until the run
// reaches its sort.
TEST_F(PlainRunTest, AShortageOfAddressSpaceAtStartIsNoCrash) {
  if (kSanitized) {
    GTEST_SKIP() << "a sanitizer reserves more address space than any limit here";
  }
  makeSample(dir.file("VORK.DAT"), 2000, 23, false);
  makeSample(dir.file("OTHER.DAT"), 1000, 24, false);
  constexpr int kAborted = 128 + SIGABRT;
  bool started = false;
  bool sawFloor = false;
  int programEnds = 0;
  for (int limit = 3000; limit <= 16000 && programEnds < 10; limit += 25) {
    SCOPED_TRACE("ulimit -v " + std::to_string(limit));
    const CommandResult result =
        rozudida("ulimit -v " + std::to_string(limit) + "; printf Y | ROZUDIDA_THREADS=1", "OTHER");
    const std::string stderrText = dir.read("stderr.txt");
    const bool belowFloor =
        result.exitCode == 127 ||
        (result.exitCode == kAborted && stderrText.find("terminate called without an active exception") == 0);
    if (belowFloor) {
      ASSERT_FALSE(started) << "the floor is not one: " << result.exitCode << ": " << stderrText;
      sawFloor = true;
      continue;
    }
    started = true;
    ASSERT_LT(result.exitCode, 128) << stderrText;
    programEnds += result.exitCode == 0 || result.exitCode == 5 ? 1 : 0;
  }
  EXPECT_TRUE(sawFloor) << "the sweep starts too high";
  EXPECT_EQ(programEnds, 10) << "the sweep ends too low";
}

}  // namespace
}  // namespace rozudida::e2e
