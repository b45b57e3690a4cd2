// The binary in a real terminal: tmux at 80x25 runs it, the tests read the pane and type keys.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "merge_check.h"
#include "temp_dir.h"

namespace rozudida::e2e {
namespace {

bool haveTmux() { return runCommand("command -v tmux >/dev/null 2>&1 && echo yes").output == "yes\n"; }

// One tmux server of its own (its own socket), with one pane (80x25 unless told) running a command;
// killed at the end.
class TmuxPane {
 public:
  TmuxPane(const std::string& directory, const std::string& command, int rows = 25, int columns = 80)
      : socket_("rozudida-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(next_)),
        exitFile_(directory + "/exit-status-" + std::to_string(next_)),
        sttyBeforeFile_(directory + "/stty-before-" + std::to_string(next_)),
        sttyAfterFile_(directory + "/stty-after-" + std::to_string(next_++)) {
    // remain-on-exit keeps the pane, and what the program left on it, after it ends; escape-time 0
    // passes a typed Escape on at once. The wrapping shell traps SIGINT (the command still gets the
    // default disposition), so that it outlives a Ctrl-C and a command killed by it.
    // Around the command, the shell records the terminal's modes as `stty -g` reads them.
    const std::string wrapped = "trap : INT; stty -g > " + shellQuoted(sttyBeforeFile_) + "; " + command +
                                "; status=$?; stty -g > " + shellQuoted(sttyAfterFile_) +
                                "; echo $status > " + shellQuoted(exitFile_);
    started_ = tmux("-f /dev/null new-session -d -x " + std::to_string(columns) + " -y " +
                    std::to_string(rows) + " -c " + shellQuoted(directory) + " " + shellQuoted(wrapped) +
                    " \\; set-option -g remain-on-exit on \\; set-option -s escape-time 0")
                   .exitCode == 0;
  }
  ~TmuxPane() { tmux("kill-server"); }

  bool started() const { return started_; }

  std::string capture() { return tmux("capture-pane -p -t 0").output; }

  void sendKeys(const std::string& keys) { tmux("send-keys -t 0 " + keys); }

  // The terminal device of the pane, which the test may read the modes of.
  std::string terminal() {
    std::string name = tmux("display-message -p -t 0 '#{pane_tty}'").output;
    while (!name.empty() && name.back() == '\n') {
      name.pop_back();
    }
    return name;
  }

  // From now on, every byte the pane's program writes to the terminal is appended to `path`.
  bool record(const std::string& path) {
    return tmux("pipe-pane -o -t 0 " + shellQuoted("cat >> " + shellQuoted(path))).exitCode == 0;
  }

  // Polls the pane until it shows `text` or `seconds` have passed; true when it appeared.
  bool waitFor(const std::string& text, double seconds) {
    return poll(seconds, [&] { return capture().find(text) != std::string::npos; });
  }

  // Polls the file at `path` until it holds `text` or `seconds` have passed; true when it does.
  static bool waitForFileText(const std::string& path, const std::string& text, double seconds) {
    return poll(seconds, [&] { return contentOf(path).find(text) != std::string::npos; });
  }

  // The terminal's modes before the command and after it ended (after waitForExit()).
  std::string sttyBefore() const { return contentOf(sttyBeforeFile_); }
  std::string sttyAfter() const { return contentOf(sttyAfterFile_); }

  // Polls until the command has ended; its exit status, or -1 when it did not end in time.
  // The status comes from a file the wrapping shell writes: tmux 3.3 sometimes leaves a dead pane's
  // process unreaped and then never learns its status.
  int waitForExit(double seconds) {
    int status = -1;
    const bool ended = poll(seconds, [&] {
      std::ifstream file(exitFile_);
      return static_cast<bool>(file >> status);
    });
    return ended ? status : -1;
  }

 private:
  CommandResult tmux(const std::string& arguments) {
    return runCommand("tmux -L " + socket_ + " " + arguments + " 2>/dev/null");
  }

  static std::string contentOf(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  template <typename Check>
  static bool poll(double seconds, Check check) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (check()) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return check();
  }

  static inline int next_ = 0;
  std::string socket_;
  std::string exitFile_;  // written by the shell around the command when it ends
  std::string sttyBeforeFile_;
  std::string sttyAfterFile_;
  bool started_ = false;
};

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

class TmuxRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ROZUDIDA_REQUIRE_BINARIES();
    if (!haveTmux()) {
      GTEST_SKIP() << "tmux is not installed: the terminal tests need it";
    }
  }
  // The frame's glyphs that these tests look for need a UTF-8 locale, whatever the test's own.
  std::string command(const std::string& arguments) const {
    return "env LC_ALL=C.UTF-8 " + shellQuoted(binDirectory() + "/rozudida") + " " + arguments;
  }
  testing::TempDir dir;
};

TEST_F(TmuxRunTest, FramePromptAndRefusal) {
  dir.write("VORK.DAT", std::string(38, 'A'));
  dir.write("OTHER.DAT", std::string(38, 'B'));
  TmuxPane pane(dir.path(), command("other"));
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.waitFor(" Continue (Y/N) ", 10)) << pane.capture();

  const std::vector<std::string> rows = linesOf(pane.capture());
  ASSERT_GE(rows.size(), 15u);
  const std::string doubleLine = "══════════";
  EXPECT_TRUE(startsWith(rows[1], " ╔" + doubleLine)) << rows[1];
  EXPECT_NE(rows[1].find(doubleLine + "╗"), std::string::npos) << rows[1];
  EXPECT_TRUE(startsWith(rows[3], " ║           VORK (Quorvane) Version 2.0")) << rows[3];
  EXPECT_TRUE(startsWith(rows[6], " ║                    Press  <ESC>  to abort processing")) << rows[6];
  EXPECT_TRUE(startsWith(rows[8], " ║                               Initializing")) << rows[8];
  EXPECT_TRUE(startsWith(rows[9], " ║      The VORK Duplicate Report/Purge Utility REQUIRES FCBS=32,32"))
      << rows[9];
  EXPECT_TRUE(startsWith(rows[14], " ╚═══════════════════════════ Continue (Y/N) ════")) << rows[14];
  EXPECT_NE(rows[14].find("═╝"), std::string::npos) << rows[14];

  pane.sendKeys("n");
  EXPECT_EQ(pane.waitForExit(10), 4) << pane.capture();
  // The final screen stays readable after the program has ended.
  const std::string after = pane.capture();
  EXPECT_NE(after.find(" Continue (Y/N) "), std::string::npos) << after;
  EXPECT_NE(after.find("VORK (Quorvane) Version 2.0"), std::string::npos) << after;
  EXPECT_FALSE(dir.exists("N-VORK.DAT"));
}

TEST_F(TmuxRunTest, EscapeOrInterruptAtThePromptQuits) {
  dir.write("VORK.DAT", std::string(38, 'A'));
  dir.write("OTHER.DAT", std::string(38, 'B'));
  struct Case {
    const char* key;
    int status;  // Ctrl-C: the quit path, then the end by SIGINT that the shell reports as 128+2
  };
  for (const Case& c : {Case{"Escape", 4}, Case{"C-c", 130}}) {
    SCOPED_TRACE(c.key);
    TmuxPane pane(dir.path(), command("OTHER"));
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(pane.waitFor(" Continue (Y/N) ", 10)) << pane.capture();
    pane.sendKeys(c.key);
    EXPECT_EQ(pane.waitForExit(10), c.status) << pane.capture();
    EXPECT_NE(pane.capture().find(" Continue (Y/N) "), std::string::npos);
    EXPECT_FALSE(dir.exists("N-VORK.DAT"));
    EXPECT_EQ(dir.read("VORK.DAT"), std::string(38, 'A'));
  }
}

TEST_F(TmuxRunTest, FullMergeOfTwoSampleDatabases) {
  makeSample(dir.file("VORK.DAT"), 50000, 21);
  makeSample(dir.file("OTHER.DAT"), 50000, 22);
  const std::string current = dir.read("VORK.DAT");
  const std::string added = dir.read("OTHER.DAT");
  TmuxPane pane(dir.path(), command("OTHER"));
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.waitFor(" Continue (Y/N) ", 10)) << pane.capture();
  pane.sendKeys("y");
  EXPECT_EQ(pane.waitForExit(60), 0);
  const std::string after = pane.capture();
  EXPECT_NE(after.find("Finish:"), std::string::npos) << after;
  EXPECT_NE(after.find("Total: 100000"), std::string::npos) << after;
  EXPECT_NE(after.find("   Indexing   "), std::string::npos) << after;
  expectMergedFiles(dir, current, added);
}

TEST_F(TmuxRunTest, OutputToAFileStillShowsTheRunOnTheTerminal) {
  dir.write("VORK.DAT", std::string(38, 'A'));
  dir.write("OTHER.DAT", std::string(38, 'B'));
  TmuxPane pane(dir.path(), command("OTHER") + " > log.txt");
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.waitFor(" Continue (Y/N) ", 10)) << pane.capture();
  pane.sendKeys("y");
  EXPECT_EQ(pane.waitForExit(10), 0) << pane.capture();
  EXPECT_NE(pane.capture().find("Finish:"), std::string::npos) << pane.capture();
  const std::string log = dir.read("log.txt");
  EXPECT_NE(log.find("Finish:"), std::string::npos) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << "plain text only";
}

TEST_F(TmuxRunTest, KeysTypedDuringTheSortCountAtTheFirstRefreshAfterIt) {
  // A sort through work files that takes about a second: time to type during it. (Inputs in key
  // order would be merged straight into the output, far quicker.)
  constexpr int kRecords = 250000;
  makeSample(dir.file("VORK.DAT"), kRecords, 31, false);
  makeSample(dir.file("OTHER.DAT"), kRecords, 32, false);
  struct Case {
    const char* keys;
    int status;
  };
  // Escape ends the run at the index step's first refresh: the earlier index is deleted, the merge
  // takes the name N-VORK.DAT, and no index is begun. Alt+X (ESC x) is a key of its own, dropped
  // there like any other key.
  for (const Case& c : {Case{"Escape", 4}, Case{"M-x", 0}}) {
    SCOPED_TRACE(c.keys);
    dir.write("N-VORK.DAT", "the earlier data");
    dir.write("N-VORK.NDX", "earlier");
    TmuxPane pane(dir.path(), "ROZUDIDA_SORT_MEMORY=64K " + command("OTHER"));
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(pane.waitFor(" Continue (Y/N) ", 10)) << pane.capture();
    pane.sendKeys("y");
    ASSERT_TRUE(pane.waitFor("  Sort/Merge  ", 10)) << pane.capture();
    pane.sendKeys(c.keys);
    EXPECT_EQ(pane.waitForExit(60), c.status) << pane.capture();
    EXPECT_EQ(dir.read("N-VORK.DAT").size(), size_t{38} * 2 * kRecords) << "the sort ran to its end";
    if (c.status == 0) {
      EXPECT_NE(pane.capture().find("Finish:"), std::string::npos) << pane.capture();
      EXPECT_TRUE(dir.read("N-VORK.NDX") != "earlier") << "the new index";
    } else {
      EXPECT_FALSE(dir.exists("N-VORK.NDX")) << "the earlier index deleted, no new one begun";
      EXPECT_NE(pane.capture().find("  Sort/Merge  "), std::string::npos) << pane.capture();
    }
  }
}

TEST_F(TmuxRunTest, SignalsGiveTheTerminalBackAndEndWith128PlusTheirNumber) {
  dir.write("VORK.DAT", std::string(38, 'A'));
  dir.write("OTHER.DAT", std::string(38, 'B'));
  struct Case {
    int signalNumber;
    bool quitPath;  // ended through the quit path: the final screen is printed on the terminal
  };
  const Case cases[] = {{SIGTERM, true}, {SIGHUP, true},   {SIGUSR1, true},  {SIGALRM, true},
                        {SIGXCPU, true}, {SIGRTMIN, true}, {SIGSEGV, false}, {SIGQUIT, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signalNumber);
    // The shell's own process becomes rozudida, so the test knows whom to signal.
    TmuxPane pane(dir.path(), "ulimit -c 0; sh -c 'echo $$ > rozudida.pid; exec " + command("OTHER") + "'");
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(pane.waitFor(" Continue (Y/N) ", 10)) << pane.capture();
    const pid_t pid = std::stoi(dir.read("rozudida.pid"));
    ASSERT_EQ(::kill(pid, c.signalNumber), 0);
    EXPECT_EQ(pane.waitForExit(10), 128 + c.signalNumber) << pane.capture();
    EXPECT_EQ(pane.sttyAfter(), pane.sttyBefore());
    EXPECT_FALSE(pane.sttyAfter().empty());
    // Off the alternate screen: the prompt stays readable after the quit path; after a fault only
    // the normal screen is left.
    EXPECT_EQ(pane.capture().find(" Continue (Y/N) ") != std::string::npos, c.quitPath) << pane.capture();
    EXPECT_FALSE(dir.exists("N-VORK.DAT"));
  }
}

TEST_F(TmuxRunTest, ASmallTerminalIsToldOnStandardErrorAtTheEnd) {
  dir.write("VORK.DAT", std::string(38, 'A'));
  dir.write("OTHER.DAT", std::string(38, 'B'));
  const std::string notice = "rozudida: the terminal is 60x20; the screen needs 80x25\n";
  struct Case {
    const char* arguments;
    const char* keys;  // typed at the prompt; none with --yes
    int status;
    std::string errors;  // all of standard error
  };
  const Case cases[] = {
      {"--yes OTHER", nullptr, 0, notice},  // even at "Finish:"
      {"OTHER", "n", 4,
       notice + "rozudida: stopped by the operator at the FCBS=32,32 prompt; nothing was written (answer Y "
                "to merge)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    TmuxPane pane(dir.path(), command(c.arguments) + " 2>errors.txt", 20, 60);
    ASSERT_TRUE(pane.started());
    if (c.keys != nullptr) {
      ASSERT_TRUE(pane.waitFor("Initializing", 10)) << pane.capture();
      pane.sendKeys(c.keys);
    }
    EXPECT_EQ(pane.waitForExit(10), c.status) << pane.capture();
    EXPECT_EQ(dir.read("errors.txt"), c.errors);
    runCommand("rm -f " + shellQuoted(dir.file("N-VORK.DAT")) + " " + shellQuoted(dir.file("N-VORK.NDX")));
  }
}

TEST_F(TmuxRunTest, OutputToLessLeavesLessAbleToReadKeys) {
  if (runCommand("command -v less >/dev/null 2>&1 && echo yes").output != "yes\n") {
    GTEST_SKIP() << "less is not installed";
  }
  dir.write("VORK.DAT", std::string(38, 'A'));
  dir.write("OTHER.DAT", std::string(38, 'B'));
  // less starts once the run waits at its prompt with the terminal raw, and sets its own mode
  // over the run's (one byte a read: "min = 1", where raw mode reads without waiting).
  TmuxPane pane(dir.path(), "sh -c 'echo $$ > rozudida.pid; exec " + command("OTHER") +
                                "' | { while [ ! -e go ]; do sleep 0.02; done; LESS= less; }");
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.waitFor(" Continue (Y/N) ", 10)) << pane.capture();
  const std::string modes = "stty -a < " + shellQuoted(pane.terminal());
  ASSERT_NE(runCommand(modes).output.find("min = 0;"), std::string::npos) << runCommand(modes).output;
  dir.write("go", "");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (runCommand(modes).output.find("min = 1;") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(runCommand(modes).output.find("min = 1;"), std::string::npos) << "less never set its mode";
  // The run ends (through its quit path) while less goes on.
  const pid_t pid = std::stoi(dir.read("rozudida.pid"));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const auto ended = [pid] {
    const std::string stat = runCommand("cat /proc/" + std::to_string(pid) + "/stat 2>/dev/null").output;
    return stat.empty() || stat.find(") Z ") != std::string::npos;
  };
  while (!ended() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(ended());
  EXPECT_NE(runCommand(modes).output.find("-icanon"), std::string::npos) << runCommand(modes).output;
  // One key, no Enter: less reads it and ends.
  pane.sendKeys("q");
  EXPECT_EQ(pane.waitForExit(10), 0) << pane.capture();
}

// Ctrl-Z suspends the run as any full-screen program: the shell's screen while it is stopped (the
// pty tests look at the modes), its own screen again after fg, at the prompt and in the middle of
// the run alike.
TEST_F(TmuxRunTest, CtrlZSuspendsTheRunAndFgResumesIt) {
  if (runCommand("command -v bash >/dev/null 2>&1 && echo yes").output != "yes\n") {
    GTEST_SKIP() << "bash is not installed: the test needs a shell with job control";
  }
  // A sort through work files that takes about a second: time to stop it in the run.
  constexpr int kRecords = 250000;
  makeSample(dir.file("VORK.DAT"), kRecords, 41, false);
  makeSample(dir.file("OTHER.DAT"), kRecords, 42, false);
  const std::string current = dir.read("VORK.DAT");
  const std::string added = dir.read("OTHER.DAT");
  TmuxPane pane(dir.path(), "env PS1='shell$ ' bash --norc --noprofile -i");
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.waitFor("shell$", 10)) << pane.capture();
  const auto stoppedLines = [&] {
    const std::string shown = pane.capture();
    size_t count = 0;
    for (size_t at = shown.find("Stopped"); at != std::string::npos; at = shown.find("Stopped", at + 1)) {
      ++count;
    }
    return count;
  };
  pane.sendKeys(shellQuoted("ROZUDIDA_SORT_MEMORY=64K " + command("OTHER")) + " Enter");
  ASSERT_TRUE(pane.waitFor(" Continue (Y/N) ", 10)) << pane.capture();

  // At the prompt: the shell's screen, its modes, and no answer taken.
  pane.sendKeys("C-z");
  ASSERT_TRUE(pane.waitFor("Stopped", 10)) << pane.capture();
  EXPECT_EQ(pane.capture().find(" Continue (Y/N) "), std::string::npos) << pane.capture();
  pane.sendKeys("fg Enter");
  ASSERT_TRUE(pane.waitFor(" Continue (Y/N) ", 10)) << "drawn again: " << pane.capture();
  EXPECT_NE(pane.capture().find("VORK (Quorvane) Version 2.0"), std::string::npos) << pane.capture();
  EXPECT_FALSE(dir.exists("N-VORK.DAT"));

  // In the run.
  pane.sendKeys("y");
  ASSERT_TRUE(pane.waitFor("  Sort/Merge  ", 10)) << pane.capture();
  pane.sendKeys("C-z");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (stoppedLines() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(stoppedLines(), 2u) << pane.capture();
  EXPECT_EQ(pane.capture().find("VORK (Quorvane) Version 2.0"), std::string::npos) << pane.capture();
  pane.sendKeys(shellQuoted("fg; echo status=$? > status.txt") + " Enter");
  ASSERT_TRUE(pane.waitFor("Finish:", 60)) << pane.capture();
  const auto ended = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!dir.exists("status.txt") && std::chrono::steady_clock::now() < ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(dir.read("status.txt"), "status=0\n");
  EXPECT_NE(pane.capture().find("Total: 500000"), std::string::npos) << pane.capture();
  expectMergedFiles(dir, current, added);
  pane.sendKeys("exit Enter");
}

TEST_F(TmuxRunTest, NoColourADumbTerminalAndAnAsciiLocale) {
  dir.write("VORK.DAT", std::string(38, 'A'));
  dir.write("OTHER.DAT", std::string(38, 'B'));
  struct Case {
    const char* name;
    const char* settings;  // before the binary
    const char* frameRow;  // how row 2 of the prompt's screen starts
  };
  constexpr const char* kEndOfRun = "rozudida-test-end-of-run";
  const Case cases[] = {
      {"NO_COLOR", "NO_COLOR=1 LC_ALL=C.UTF-8", " ╔════"},
      {"TERM=dumb", "TERM=dumb LC_ALL=C.UTF-8", " ╔════"},
      {"LC_ALL=C", "LC_ALL=C", " +===="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytesFile = dir.file(std::string("bytes-") + c.settings[0] + c.settings[1]);
    // The run starts once the pane's output is recorded, so that every byte it writes is seen.
    // After it, the shell sets the pane's title (a sequence that shows nothing): once the recording
    // holds that, it holds all the run wrote before.
    TmuxPane pane(dir.path(), "while [ ! -e go ]; do sleep 0.02; done; rm go; " + std::string(c.settings) +
                                  " " + shellQuoted(binDirectory() + "/rozudida") +
                                  " OTHER; s=$?; printf '\\033]2;" + kEndOfRun + "\\007'; (exit $s)");
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(pane.record(bytesFile));
    dir.write("go", "");
    ASSERT_TRUE(pane.waitFor(" Continue (Y/N) ", 10)) << pane.capture();
    std::vector<std::string> rows = linesOf(pane.capture());
    ASSERT_GE(rows.size(), 15u);
    EXPECT_TRUE(startsWith(rows[1], c.frameRow)) << rows[1];
    EXPECT_NE(rows[9].find("REQUIRES FCBS=32,32"), std::string::npos) << rows[9];
    pane.sendKeys("n");
    EXPECT_EQ(pane.waitForExit(10), 4) << pane.capture();
    EXPECT_NE(pane.capture().find("VORK (Quorvane) Version 2.0"), std::string::npos) << pane.capture();
    const std::string endMark = std::string("\x1b]2;") + kEndOfRun + "\x07";
    ASSERT_TRUE(TmuxPane::waitForFileText(bytesFile, endMark, 10)) << "the recording never caught up";
    std::string bytes = dir.read(bytesFile.substr(dir.path().size() + 1));
    bytes.resize(bytes.find(endMark));
    ASSERT_NE(bytes.find("Continue (Y/N)"), std::string::npos) << bytes;
    const bool anyEscape = bytes.find('\x1b') != std::string::npos;
    const bool onlyAscii =
        std::all_of(bytes.begin(), bytes.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; });
    // A colour sequence: an SGR parameter 30-49 or 90-107.
    const std::regex colour("\x1b\\[[0-9;]*(;|\\[)(3[0-9]|4[0-9]|9[0-7]|10[0-7])[;m]");
    const std::string name = c.name;
    EXPECT_EQ(anyEscape, name != "TERM=dumb");
    EXPECT_EQ(std::regex_search(bytes, colour), name == "LC_ALL=C");
    EXPECT_EQ(onlyAscii, name == "LC_ALL=C");
    if (name == "NO_COLOR") {
      EXPECT_NE(bytes.find("\x1b[0;1m"), std::string::npos) << "the panel in bold";
      EXPECT_NE(bytes.find("\x1b[0;7m"), std::string::npos) << "the prompt in reverse video";
    }
    EXPECT_FALSE(dir.exists("N-VORK.DAT"));
  }
}

}  // namespace
}  // namespace rozudida::e2e
