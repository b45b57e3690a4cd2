// Every end of the binary but "Finish:" gives one line on standard error that says why and what to
// do, beside the screen image; the exit status and the current files are as that end leaves them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "temp_dir.h"

namespace rozudida::e2e {
namespace {

// Shell lines that wait until the process $pid waits for input (blocked in a read or poll of it),
// has ended, or ten seconds have passed. The loop only saves time: a run at its prompt waits there
// anyway.
constexpr const char* kUntilPidWaitsForInput = R"sh(i=0
until [ ! -e /proc/$pid/stat ] || grep -q -e poll -e pipe_read /proc/$pid/wchan ||
  [ "$(cut -d' ' -f3 /proc/$pid/stat)" = Z ] || [ $i -ge 1000 ]; do sleep 0.01; i=$((i+1)); done 2>/dev/null
)sh";

class EndReasonsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ROZUDIDA_REQUIRE_BINARIES();
    // N-VORK.DAT takes 3,800,000 bytes, N-VORK.NDX a little more: the file-size limits below fall
    // in the sort and in the index step.
    makeSample(dir.file("VORK.DAT"), 50000, 11);
    makeSample(dir.file("OTHER.DAT"), 50000, 12);
    current = dir.read("VORK.DAT");
    added = dir.read("OTHER.DAT");
  }

  // `command` runs in the scratch directory with $R naming the binary; standard input is
  // /dev/null unless the command gives its own.
  CommandResult run(const std::string& command) {
    return runCommand("cd " + shellQuoted(dir.path()) + " && R=" + shellQuoted(binDirectory() + "/rozudida") +
                      " && { " + command + "; } 2>stderr.txt; status=$?; exit $status");
  }

  testing::TempDir dir;
  std::string current;
  std::string added;
};

// The ends that a command line, the directory's files or the operator bring about.
TEST_F(EndReasonsTest, EachEndButFinishSaysWhyOnStandardError) {
  // As root, permissions refuse nothing: the read-only directory is then tried as user nobody.
  const std::string asUser = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  struct Case {
    const char* name;
    std::string command;
    std::string stderrLine;  // the whole of standard error but its line end
    int status;
    bool merged;  // N-VORK.DAT is left (the sort completed)
  };
  const Case cases[] = {
      {"no path", "$R </dev/null",
       "rozudida: no database to add was named (give its path without .DAT; try 'rozudida --help')", 2,
       false},
      {"a path with a full stop", "$R OTHER.DAT </dev/null", "rozudida: give the name without .DAT: OTHER", 2,
       false},
      {"no such file to add", "$R NOPE </dev/null",
       "rozudida: NOPE.DAT: No such file or directory (give the path of the database to add, without .DAT)",
       3, false},
      // Named as typed, where the screen shows "../DONNéES/VIEUXX.DAT not found!!!".
      {"a path as typed", "$R ../donn\u00e9es/vieuxx </dev/null",
       "rozudida: ../donn\u00e9es/vieuxx.DAT: No such file or directory (give the path of the database to "
       "add, without .DAT)",
       3, false},
      // Control bytes of a name reach the terminal as text, never as a sequence it obeys.
      {"a path with control bytes", "$R \"$(printf 'A\\033[2JB\\001C')\" </dev/null",
       "rozudida: A\\033[2JB\\001C.DAT: No such file or directory (give the path of the database to add, "
       "without .DAT)",
       3, false},
      {"a FIFO to add", "mkfifo FIFO.DAT && $R FIFO </dev/null; s=$?; rm -f FIFO.DAT; exit $s",
       "rozudida: FIFO.DAT: not a regular file (give the path of a data file, without .DAT)", 3, false},
      {"an earlier version's marker", "touch VORK.PTH && printf Y | $R OTHER",
       "rozudida: VORK.PTH: this directory holds a VORK 1.x marker (if the database is VORK 2.x, delete "
       "VORK.PTH and run rozudida again)",
       3, false},
      {"another run holds the directory", "flock . sh -c \"printf Y | $R OTHER\"",
       "rozudida: another rozudida or vorkswap run is in progress in this directory (wait for it to end)", 7,
       false},
      {"the prompt refused", "printf n | $R OTHER",
       "rozudida: stopped by the operator at the FCBS=32,32 prompt; nothing was written (answer Y to merge)",
       4, false},
      {"no answer at the prompt", "$R OTHER </dev/null",
       "rozudida: no answer to the FCBS=32,32 prompt (standard input ended); nothing was written (answer Y: "
       "printf Y | rozudida PATH)",
       4, false},
      {"Escape at the first refresh", "printf '\\033' >escape.txt && $R OTHER <escape.txt",
       "rozudida: stopped by the operator; nothing was written", 4, false},
      {"a directory named N-VORK.DAT",
       "mkdir N-VORK.DAT && printf Y | $R OTHER; s=$?; rmdir N-VORK.DAT; exit $s",
       "rozudida: N-VORK.DAT: Is a directory (sort code 210; remove or rename the directory N-VORK.DAT)", 5,
       false},
      {"a read-only directory",
       "chmod 555 . && printf Y | " + asUser + "$R OTHER; s=$?; chmod 755 .; exit $s",
       "rozudida: this directory: Permission denied (rozudida writes N-VORK.DAT and N-VORK.NDX beside "
       "VORK.DAT: make the directory writable for this user, then run rozudida again)",
       3, false},
      // The shell's limit is in blocks of 512 bytes.
      {"the file-size limit in the sort", "ulimit -f 4000; printf Y | $R OTHER",
       "rozudida: N-VORK.DAT: File too large (sort code 241; raise ulimit -f and run rozudida again)", 5,
       false},
      {"the file-size limit in the index step", "ulimit -f 7700; printf Y | $R OTHER",
       "rozudida: N-VORK.$I0: File too large (index failure \"*DOS I/O error\"; N-VORK.DAT is complete, "
       "N-VORK.NDX is not "
       "usable; "
       "raise ulimit -f and run rozudida again)",
       6, true},
      {"every name the index is built under taken",
       "for i in 0 1 2 3 4 5 6 7 8 9; do touch \"N-VORK.\\$I$i\"; done; printf Y | $R OTHER; s=$?; "
       "rm -f N-VORK.\\$I*; exit $s",
       "rozudida: N-VORK.$I0 to N-VORK.$I9: File exists (index failure \"*Cannot open or Create BTREE\"; "
       "N-VORK.DAT is complete; they are left by killed runs: delete them and run rozudida again)",
       6, true},
      {"a directory named N-VORK.NDX",
       "mkdir N-VORK.NDX && printf Y | $R OTHER; s=$?; rmdir N-VORK.NDX; exit $s",
       "rozudida: N-VORK.NDX: a directory holds the name, or the file cannot be deleted (the merge was not "
       "kept: N-VORK.DAT and N-VORK.NDX are as they were; remove or rename it, then run rozudida again)",
       6, false},
      // The quit signal at the prompt: the run ends through the quit path, then by the signal.
      // (The shell's own report of the signal goes to /dev/null.)
      {"a termination signal",
       "mkfifo answer.fifo || exit 1\n$R OTHER <answer.fifo & pid=$!; exec 3>answer.fifo\n" +
           std::string(kUntilPidWaitsForInput) +
           "kill -TERM $pid; wait $pid 2>/dev/null; s=$?; exec 3>&-; rm -f answer.fifo; exit $s",
       "rozudida: stopped by signal 15 (Terminated) at the FCBS=32,32 prompt; nothing was written", 128 + 15,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult result = run(c.command);
    EXPECT_EQ(result.exitCode, c.status);
    EXPECT_EQ(dir.read("stderr.txt"), c.stderrLine + "\n");
    // The screen image is there as before: the line is beside it, never instead of it.
    EXPECT_FALSE(result.output.empty());
    EXPECT_TRUE(dir.read("VORK.DAT") == current) << "VORK.DAT changed";
    EXPECT_TRUE(dir.read("OTHER.DAT") == added) << "OTHER.DAT changed";
    EXPECT_EQ(dir.exists("N-VORK.DAT"), c.merged);
    runCommand("cd " + shellQuoted(dir.path()) + " && rm -rf N-VORK.DAT N-VORK.NDX VORK.PTH escape.txt");
  }
}

// What is about to be merged is looked at first: VORK.DAT under another name or link is refused
// before the prompt; a file with bytes after its last whole record is merged as always, and the
// bytes left out are told.
TEST_F(EndReasonsTest, WhatIsAboutToBeMergedIsChecked) {
  struct Case {
    const char* name;
    std::string command;
    std::string stderrText;  // the whole of standard error
    int status;
    std::string shown;  // in the screen image
  };
  const std::string same =
      ": the same file as VORK.DAT (a database cannot be merged into itself; name another one)\n";
  const std::string cut = "head -c 1000 OTHER.DAT >CUT.DAT && ";
  // As root, permissions refuse nothing: a directory that may not be listed is tried as nobody.
  const std::string asUser = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  const Case cases[] = {
      // A directory that may be searched but not listed (mode 0711): the exact name is still found.
      {"in a directory that cannot be listed",
       "mkdir -p LOCKED && cp OTHER.DAT LOCKED/ && chmod 711 LOCKED && chmod 777 . && printf Y | " + asUser +
           "$R LOCKED/OTHER",
       "", 0, "Finish:"},
      {"VORK itself", "printf Y | $R VORK", "rozudida: VORK.DAT" + same, 2,
       "VORK.DAT is the current VORK.DAT!!!"},
      {"in lower case", "printf Y | $R vork", "rozudida: vork.DAT" + same, 2, "is the current VORK.DAT!!!"},
      {"through a directory", "mkdir -p sub && printf Y | $R sub/../VORK", "rozudida: sub/../VORK.DAT" + same,
       2, "SUB/../VORK.DAT is the current VORK.DAT!!!"},
      {"a symbolic link", "ln -sf VORK.DAT LINK.DAT && printf Y | $R LINK", "rozudida: LINK.DAT" + same, 2,
       "LINK.DAT is the current VORK.DAT!!!"},
      {"a second name", "ln -f VORK.DAT HARD.DAT && printf Y | $R HARD", "rozudida: HARD.DAT" + same, 2,
       "HARD.DAT is the current VORK.DAT!!!"},
      {"a copy is another file", "cp VORK.DAT COPY.DAT && printf Y | $R COPY", "", 0, "Finish:"},
      {"bytes after the last record", cut + "printf Y | $R CUT",
       "rozudida: CUT.DAT: 1,000 bytes are not a whole number of 38-byte records; the last 12 are left out "
       "of "
       "the merge\n",
       0, "Finish:"},
      {"a Ctrl-Z at the end", "{ cat OTHER.DAT; printf '\\032'; } >CTRLZ.DAT && printf Y | $R CTRLZ",
       "rozudida: CTRLZ.DAT: ends in a Ctrl-Z after its last whole record (the old platform's end-of-file "
       "mark); that byte is left out of the merge\n",
       0, "Finish:"},
      // Told whatever the end; before the end's own line.
      {"told at a refusal too", cut + "printf n | $R CUT",
       "rozudida: CUT.DAT: 1,000 bytes are not a whole number of 38-byte records; the last 12 are left out "
       "of "
       "the merge\nrozudida: stopped by the operator at the FCBS=32,32 prompt; nothing was written (answer Y "
       "to "
       "merge)\n",
       4, "Continue (Y/N)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult result = run(c.command);
    EXPECT_EQ(result.exitCode, c.status);
    EXPECT_EQ(dir.read("stderr.txt"), c.stderrText);
    EXPECT_NE(result.output.find(c.shown), std::string::npos) << result.output;
    EXPECT_TRUE(dir.read("VORK.DAT") == current) << "VORK.DAT changed";
    EXPECT_TRUE(dir.read("OTHER.DAT") == added) << "OTHER.DAT changed";
    if (c.status == 0) {
      // The whole records of both, as before: nothing else changed in the merge.
      const std::string addedName = c.command.substr(c.command.rfind(' ') + 1) + ".DAT";
      EXPECT_TRUE(dir.read("N-VORK.DAT") == expectedMerge(current, dir.read(addedName)));
    } else {
      EXPECT_FALSE(dir.exists("N-VORK.DAT"));
      EXPECT_FALSE(dir.exists("N-VORK.NDX"));
    }
    runCommand("cd " + shellQuoted(dir.path()) + " && rm -f N-VORK.DAT N-VORK.NDX");
  }
}

// What can be known before the prompt is checked before it: each refusal shows its line at row 1
// above the frame, never the prompt, ends with status 3 and says why on standard error, and
// nothing is written.
TEST_F(EndReasonsTest, WhatCanBeKnownIsRefusedBeforeThePrompt) {
  // As root, permissions refuse nothing: those cases run as user nobody, in a directory nobody owns.
  const bool root = ::geteuid() == 0;
  const std::string asUser = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  const bool mounts = runCommand("unshare -m true 2>/dev/null").exitCode == 0;
  const std::string unreadable = root ? "chown -R 65534 . && " : "";
  if (root) {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // for nobody to reach sub/
  }
  struct Case {
    const char* name;
    std::string command;
    std::string shown;       // row 1 of the screen
    std::string stderrLine;  // the whole of standard error but its line end
    bool needsMounts;        // a file system of its own, in a mount namespace of its own
  };
  const std::string cannotWrite =
      " (rozudida writes N-VORK.DAT and N-VORK.NDX beside VORK.DAT: make the directory writable for this "
      "user, then run rozudida again)";
  const Case cases[] = {
      {"no VORK.DAT", "mkdir -p sub && cp OTHER.DAT sub && cd sub && printf Y | $R OTHER",
       "VORK.DAT not found!!!",
       "rozudida: VORK.DAT: No such file or directory (run rozudida in the directory that holds VORK.DAT)",
       false},
      {"a FIFO as VORK.DAT",
       "mkdir -p sub && cp OTHER.DAT sub && cd sub && mkfifo VORK.DAT && printf Y | $R OTHER",
       "VORK.DAT cannot be read!!!",
       "rozudida: VORK.DAT: not a regular file (VORK.DAT must be the database's data file, readable for this "
       "user)",
       false},
      {"a directory as VORK.DAT",
       "mkdir -p sub/VORK.DAT && cp OTHER.DAT sub && cd sub && printf Y | $R OTHER",
       "VORK.DAT cannot be read!!!",
       "rozudida: VORK.DAT: Is a directory (VORK.DAT must be the database's data file, readable for this "
       "user)",
       false},
      {"VORK.DAT not readable",
       "mkdir -p sub && cp VORK.DAT OTHER.DAT sub && cd sub && chmod 0 VORK.DAT && " + unreadable +
           "printf Y | " + asUser + "$R OTHER",
       "VORK.DAT cannot be read!!!",
       "rozudida: VORK.DAT: Permission denied (VORK.DAT must be the database's data file, readable for this "
       "user)",
       false},
      {"the file to add not readable",
       "mkdir -p sub && cp VORK.DAT OTHER.DAT sub && cd sub && chmod 0 OTHER.DAT && " + unreadable +
           "printf Y | " + asUser + "$R OTHER",
       "OTHER.DAT cannot be read!!!",
       "rozudida: OTHER.DAT: Permission denied (the database to add must be a data file readable for this "
       "user)",
       false},
      {"a wildcard for the file to add", "printf Y | $R 'OTH*'", "OTH*.DAT cannot be read!!!",
       "rozudida: OTH*.DAT: No such file or directory (name one database, without wildcards)", false},
      {"a directory of mode 0500",
       "mkdir -p sub && cp VORK.DAT OTHER.DAT sub && " + std::string(root ? "chown -R 65534 sub && " : "") +
           "chmod 500 sub && cd sub && printf Y | " + asUser + "$R OTHER",
       "This directory cannot be written!!!", "rozudida: this directory: Permission denied" + cannotWrite,
       false},
      {"a file system mounted read-only",
       "mkdir -p sub && unshare -m sh -c \"mount -t tmpfs -o size=5m none sub && cp VORK.DAT OTHER.DAT sub "
       "&& "
       "mount -o remount,ro sub && cd sub && printf Y | $R OTHER\"",
       "This directory cannot be written!!!", "rozudida: this directory: Read-only file system" + cannotWrite,
       true},
      // 100,000 records of 38 bytes: 3,800,000 bytes, of which 2,490,368 fit beside the inputs.
      {"a disk too small for N-VORK.DAT",
       "mkdir -p sub && unshare -m sh -c \"mount -t tmpfs -o size=6m none sub && cp VORK.DAT OTHER.DAT sub "
       "&& "
       "cd sub && printf Y | $R OTHER\"",
       "Not enough disk space for N-VORK.DAT!!!",
       "rozudida: N-VORK.DAT: not enough disk space: the merge writes 3,800,000 bytes, 2,490,368 are free "
       "(free 1,309,632 bytes more on the disk and run rozudida again)",
       true},
      // Sorted through work files, the merge holds the records twice.
      {"a disk too small for the sort's work files",
       "mkdir -p sub && unshare -m sh -c \"mount -t tmpfs -o size=8m none sub && cp VORK.DAT OTHER.DAT sub "
       "&& "
       "cd sub && printf Y | ROZUDIDA_SORT_MEMORY=1M $R OTHER\"",
       "Not enough disk space for N-VORK.DAT!!!",
       "rozudida: N-VORK.DAT: not enough disk space: the merge writes 7,600,000 bytes at once (N-VORK.DAT "
       "and "
       "the sort's work files), 4,587,520 are free (free 3,012,480 bytes more on the disk and run rozudida "
       "again)",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsMounts && !mounts) {
      std::printf("[ skipped  ] %s: no mount namespace of our own here (it needs root)\n", c.name);
      continue;
    }
    const CommandResult result = run(c.command);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(dir.read("stderr.txt"), c.stderrLine + "\n");
    const std::vector<std::string> rows = linesOf(result.output);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], c.shown);
    EXPECT_EQ(result.output.find("Continue (Y/N)"), std::string::npos) << result.output;
    EXPECT_TRUE(dir.read("VORK.DAT") == current) << "VORK.DAT changed";
    EXPECT_TRUE(dir.read("OTHER.DAT") == added) << "OTHER.DAT changed";
    // Nothing written, there or in the directory of the run.
    EXPECT_EQ(runCommand("cd " + shellQuoted(dir.path()) +
                         " && chmod -R u+rwx sub 2>/dev/null; ls -A sub . | grep -c -e N-VORK -e '^SW'")
                  .output,
              "0\n");
    runCommand("cd " + shellQuoted(dir.path()) + " && rm -rf sub");
  }
}

// A directory that may be written and searched but not read (mode 0333) cannot be opened, neither
// to sync its entries nor to lock it: the entries still reach stable storage and the merge ends
// with Finish, and standard error says that a second run is not kept out.
TEST_F(EndReasonsTest, ADirectoryThatCannotBeRead) {
  // As root, permissions refuse nothing: the directory is then tried as user nobody.
  const std::string asUser = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  const CommandResult result =
      run("chmod 333 . && printf Y | " + asUser + "$R OTHER; s=$?; chmod 755 .; exit $s");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.output.find("Finish:"), std::string::npos) << result.output;
  EXPECT_EQ(dir.read("stderr.txt"),
            "rozudida: this directory cannot be locked (it cannot be read, or its file system cannot lock): "
            "a second rozudida run here at the same time is not kept out\n");
  EXPECT_TRUE(dir.read("VORK.DAT") == current) << "VORK.DAT changed";
  EXPECT_TRUE(dir.read("OTHER.DAT") == added) << "OTHER.DAT changed";
  EXPECT_TRUE(dir.read("N-VORK.DAT") == expectedMerge(current, added));
  const CommandResult check =
      runCommand(shellQuoted(binDirectory() + "/vorkndx") + " check " + shellQuoted(dir.file("N-VORK.NDX")));
  EXPECT_EQ(check.exitCode, 0) << check.output;
}

// A disk that is really full: a small file system of its own, mounted in a mount namespace of the
// test's own (so it goes with the process); only where the test may do that. Too small for
// N-VORK.DAT, the run is refused before the prompt; filled by another program while the prompt
// waits, the sort's own failure tells; large enough for N-VORK.DAT but perhaps not for the index
// beside it, the run goes on after a warning.
TEST_F(EndReasonsTest, AFullDiskBeforeThePromptInTheSortAndInTheIndexStep) {
  if (runCommand("unshare -m true 2>/dev/null").exitCode != 0) {
    GTEST_SKIP() << "no mount namespace of our own here (it needs root)";
  }
  // The inputs take 3,800,000 bytes, N-VORK.DAT as much, the index at most 4,050,826 bytes.
  const std::string mayNotHoldIndex = "rozudida: N-VORK.NDX: the disk may be too small for the index: of ";
  struct Case {
    const char* size;  // of the file system
    bool fill;         // 2 MB more are taken while the prompt waits
    int status;
    std::string stderrText;
    const char* files;  // what is left in it
  };
  const Case cases[] = {
      {"6m", false, 3,
       "rozudida: N-VORK.DAT: not enough disk space: the merge writes 3,800,000 bytes, 2,490,368 are free "
       "(free 1,309,632 bytes more on the disk and run rozudida again)\n",
       "OTHER.DAT VORK.DAT"},
      {"8m", true, 5,
       mayNotHoldIndex +
           "4,587,520 bytes free, N-VORK.DAT takes 3,800,000 and the index up to 4,050,826 (free space on "
           "the "
           "disk, or the index step may fail)\nrozudida: N-VORK.DAT: No space left on device (sort code 240; "
           "free space on the disk and run rozudida again)\n",
       "OTHER.DAT VORK.DAT"},
      {"11m", false, 6,
       mayNotHoldIndex +
           "7,733,248 bytes free, N-VORK.DAT takes 3,800,000 and the index up to 4,050,826 (free space on "
           "the "
           "disk, or the index step may fail)\nrozudida: N-VORK.$I0: No space left on device (index failure "
           "\"*DOS I/O error\"; N-VORK.DAT is complete, N-VORK.NDX is not usable; free space on the disk and "
           "run rozudida again)\n",
       "N-VORK.DAT N-VORK.NDX OTHER.DAT VORK.DAT"},  // the index cut back to what its header counts
  };
  runCommand("mkdir " + shellQuoted(dir.file("small")) + " && mkfifo " + shellQuoted(dir.file("answer")));
  // The answer comes through a FIFO once the run waits at the prompt, after the filling.
  dir.write("run.sh", R"sh(size=$1 fill=$2 R=$3
mount -t tmpfs -o size=$size none small && cp VORK.DAT OTHER.DAT small && cd small || exit 1
"$R" OTHER <../answer >/dev/null 2>../stderr.txt &
pid=$!
exec 3>../answer
)sh" + std::string(kUntilPidWaitsForInput) +
                          R"sh(if [ "$fill" = 1 ]; then head -c 2000000 /dev/zero >FILL; fi
(printf Y >&3) 2>/dev/null  # a run that has ended reads no answer: only the subshell gets SIGPIPE
exec 3>&-
wait $pid
echo status $?
rm -f FILL
cmp VORK.DAT ../VORK.DAT && cmp OTHER.DAT ../OTHER.DAT && echo $(ls)
)sh");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const CommandResult result =
        run("unshare -m sh ./run.sh " + std::string(c.size) + (c.fill ? " 1" : " 0") + " \"$R\"");
    EXPECT_EQ(result.output, "status " + std::to_string(c.status) + "\n" + c.files + "\n");
    EXPECT_EQ(dir.read("stderr.txt"), c.stderrText);
  }
}

}  // namespace
}  // namespace rozudida::e2e
