#include "driver/start_up.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/end_diagnostic.h"
#include "driver_fixture.h"
#include "platform/forwarding_file_system.h"

namespace rozudida::driver {
namespace {

using testing::extendedKey;
using testing::kCursorUpScan;

const std::string kSeventyBlanks(70, ' ');

class StartUpTest : public DriverTest {
 protected:
  void SetUp() override {
    dir.write("VORK.DAT", dataRecord("11111111", "CURRENT.ZIP"));
    dir.write("OTHER.DAT", dataRecord("22222222", "ADDED.ZIP"));
  }

  // The corners stand at columns 2 and 75 of rows 2 and 15, so the inside is 72 columns by 12
  // rows. Column 76 must still be a console blank, which catches a panel drawn one column too
  // wide. This check cannot hold while the prompt is up, because the prompt puts alert-coloured
  // cells on row 15.
  void expectFrameAndBanner() const {
    for (int column = 3; column <= 74; ++column) {
      EXPECT_EQ(screen.cell(2, column), (platform::Cell{0xCD, kPanel})) << column;
      EXPECT_EQ(screen.cell(15, column).attribute, kPanel) << column;
    }
    for (int row = 3; row <= 14; ++row) {
      EXPECT_EQ(screen.cell(row, 2), (platform::Cell{0xBA, kPanel})) << row;
      EXPECT_EQ(screen.cell(row, 75), (platform::Cell{0xBA, kPanel})) << row;
      EXPECT_EQ(screen.cell(row, 76), (platform::Cell{' ', kConsole})) << row;
    }
    EXPECT_EQ(screen.cell(2, 2), (platform::Cell{0xC9, kPanel}));
    EXPECT_EQ(screen.cell(2, 75), (platform::Cell{0xBB, kPanel}));
    EXPECT_EQ(screen.cell(15, 2), (platform::Cell{0xC8, kPanel}));
    EXPECT_EQ(screen.cell(15, 75), (platform::Cell{0xBC, kPanel}));
    // Eleven blanks fill columns 3 to 13, so the banner starts at column 14.
    expectCells(4, 3, std::string(11, ' '), kPanel);
    expectCells(4, 14, "VORK (Quorvane) Version 2.0", kPanel);
    expectCells(7, 23, "Press  <ESC>  to abort processing", kPanel);
    expectCells(3, 3, std::string(72, ' '), kPanel);  // the inside is filled
  }

  void expectPrompt() const {
    expectCells(10, 8, " The VORK Duplicate Report/Purge Utility REQUIRES FCBS=32,32   ", kAlert);
    expectCells(11, 8, " Have you remembered to put this line in your CONFIG.SYS file? ", kAlert);
    expectCells(12, 8, " If this line is NOT in your CONFIG.SYS file when you run      ", kAlert);
    expectCells(13, 8, " ZOVEVI your VORK database will be damaged if you continue.    ", kAlert);
    expectCells(15, 30, " Continue (Y/N) ", kAlert);
    // The question's 16 characters take columns 30 to 45; the cells at 29 and 46 must still be
    // frame.
    EXPECT_EQ(screen.cell(15, 29), (platform::Cell{0xCD, kPanel}));  // on the frame's bottom edge
    EXPECT_EQ(screen.cell(15, 46), (platform::Cell{0xCD, kPanel}));
  }

  void expectCursorAtRow20() const {
    EXPECT_EQ(screen.cursorRow(), 20);
    EXPECT_EQ(screen.cursorColumn(), 1);
  }
};

TEST_F(StartUpTest, MissingSourceShowsFrameBannerAndMessageOnRowOne) {
  // The screen shows the path upper-cased; standard error names it as typed.
  const std::string missing =
      ": No such file or directory (give the path of the database to add, without .DAT)";
  struct Case {
    std::vector<std::string> arguments;
    const char* line;
    std::string reason;  // the line for standard error, without "rozudida: "
  };
  const Case cases[] = {
      {{"missing"}, "MISSING.DAT not found!!!", "missing.DAT" + missing},
      {{"sub/Missing", "d"}, "SUB/MISSING.DAT not found!!!", "sub/Missing.DAT" + missing},
      {{"Q:\\OLD\\BACKUP"}, "Q:\\OLD\\BACKUP.DAT not found!!!", "Q:\\OLD\\BACKUP.DAT" + missing},
      {{"NOPE*"}, "NOPE*.DAT not found!!!", "NOPE*.DAT" + missing},
      // Not cut at the blank: OTHER.DAT exists.
      {{"my other"}, "MY OTHER.DAT not found!!!", "my other.DAT" + missing},
      // Only a to z are upper-cased on the screen.
      {{"../donn\xC3\xA9"
        "es/vieuxx"},
       "../DONN\xC3\xA9"
       "ES/VIEUXX.DAT not found!!!",
       std::string("../donn\xC3\xA9"
                   "es/vieuxx.DAT") +
           missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    const RunResult result = run(c.arguments);
    EXPECT_EQ(result.end, RunEnd::SourceMissing);
    EXPECT_EQ(result.exitCode, exit_status::kNotFound);
    EXPECT_EQ(endDiagnostic(result, 0), c.reason);
    EXPECT_EQ(rowText(1), std::string(c.line).append(80 - std::string(c.line).size(), ' '));
    EXPECT_EQ(screen.cursorRow(), 2);
    expectFrameAndBanner();
    EXPECT_EQ(keyboard.polls(), 0);
  }
}

TEST_F(StartUpTest, ASecondRunInTheDirectoryEndsAtOnceAndTouchesNothing) {
  dir.write("N-VORK.NDX", "earlier");
  dir.write("VORK.NDX", "the current index");
  // The blocked run must not read this answer; it stays queued for the run after the lock is gone,
  // which needs it to pass the prompt.
  keyboard.answer('Y');
  {
    // A second file system object on the same directory plays the other run. Its lock lasts until
    // the inner block closes, which is why the follow-up run stands outside that block.
    platform::HostFileSystem otherRun(dir.path());
    ASSERT_TRUE(otherRun.lockDirectory());
    const RunResult result = run("OTHER");
    EXPECT_EQ(result.end, RunEnd::RunInProgress);
    EXPECT_EQ(result.exitCode, exit_status::kRunInProgress);
    const std::string line(kRunInProgressLine);
    EXPECT_EQ(rowText(1), line + std::string(80 - line.size(), ' '));
    expectCells(1, 1, line, kConsole);
    expectFrameAndBanner();
    EXPECT_EQ(keyboard.polls() + keyboard.waits(), 0) << "no prompt, no refresh";
    EXPECT_FALSE(dir.exists("N-VORK.DAT"));
    EXPECT_EQ(dir.read("N-VORK.NDX"), "earlier");
    EXPECT_EQ(dir.read("VORK.NDX"), "the current index");
    EXPECT_EQ(dir.read("VORK.DAT"), dataRecord("11111111", "CURRENT.ZIP"));
    EXPECT_EQ(dir.read("OTHER.DAT"), dataRecord("22222222", "ADDED.ZIP"));
  }
  // Once that run has ended, the next one goes ahead.
  EXPECT_EQ(run("OTHER").end, RunEnd::Finished);
}

TEST_F(StartUpTest, PathsThatNeedTheFileLayer) {
  // The upper-cased name still finds a lower-case file.
  dir.write("lower.dat", dataRecord("33333333", "LOWER.ZIP"));
  // PromptRefused proves that the source was found: a missing one would have ended the run before
  // the prompt. No key is queued, so the prompt meets the end of input.
  EXPECT_EQ(run("lower").end, RunEnd::PromptRefused);

  // A path longer than any name the host takes is simply not found; the message wraps and
  // scrolls like any long console line.
  const std::string longPath(5000, 'p');
  // The 5000 letters and the 17 characters of ".DAT not found!!!" fill 62 rows of 80 and leave 57:
  // 40 letters, then those 17, with 23 blanks after them.
  EXPECT_EQ(run(longPath).end, RunEnd::SourceMissing);
  // 5017 characters: the last 57 on the row above the cursor.
  EXPECT_EQ(rowText(screen.cursorRow() - 1),
            std::string(40, 'P') + ".DAT not found!!!" + std::string(23, ' '));
}

TEST_F(StartUpTest, SyntaxTextForNoPathOrAFullStopInTheNameOrAPlus) {
  // A "+" would split the sort's input list: X+Y would check X+Y.DAT and then merge X and Y.DAT.
  dir.write("X+Y.DAT", dataRecord("33333333", "PLUS.ZIP"));
  dir.write("X", dataRecord("44444444", "X.ZIP"));
  dir.write("Y.DAT", dataRecord("55555555", "Y.ZIP"));
  dir.write("OTHER.DAT.DAT", dataRecord("66666666", "TWICE.ZIP"));
  const std::string none = "no database to add was named (give its path without .DAT; try 'rozudida --help')";
  const auto fullStop = [](const std::string& path) {
    return path +
           ": the name must hold no full stop, directories may (give it without .DAT; try 'rozudida --help')";
  };
  const auto plus = [](const std::string& path) {
    return path + ": a path with \"+\" cannot be merged (rename the file; try 'rozudida --help')";
  };
  struct Case {
    std::vector<std::string> arguments;
    std::string reason;  // the line for standard error, without "rozudida: "
  };
  const Case cases[] = {
      {{}, none},
      {{"", "OTHER"}, none},
      {{"    "}, none},  // blanks only are no path, as on the old command tail
      {{"OTHER.DAT"}, "give the name without .DAT: OTHER"},
      {{"other.dat", "d"}, "give the name without .DAT: other"},
      {{"../backups/OLD.DAT"}, "give the name without .DAT: ../backups/OLD"},
      {{"..\\OTHER.DAT"}, "give the name without .DAT: ..\\OTHER"},
      {{"a.b"}, fullStop("a.b")},
      {{"OTHER.DAT.DAT"}, fullStop("OTHER.DAT.DAT")},
      {{".DAT"}, fullStop(".DAT")},
      {{"."}, fullStop(".")},
      {{"sub/.."}, fullStop("sub/..")},
      {{"X+Y"}, plus("X+Y")},
      {{"+OTHER"}, plus("+OTHER")},
      {{"OTHER+", "D"}, plus("OTHER+")},
      {{"a+b/OTHER"}, plus("a+b/OTHER")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments[0]);
    const RunResult result = run(c.arguments);
    EXPECT_EQ(result.end, RunEnd::Syntax);
    EXPECT_EQ(result.exitCode, exit_status::kUsage);
    EXPECT_EQ(endDiagnostic(result, 0), c.reason);
    const auto& lines = syntaxTextLines();
    for (int row = 1; row <= 25; ++row) {
      const std::string expected = row <= 9 ? std::string(lines[static_cast<size_t>(row - 1)]) : "";
      EXPECT_EQ(rowText(row), expected + std::string(80 - expected.size(), ' ')) << row;
      EXPECT_EQ(screen.rowAttributes(row), std::string(80, static_cast<char>(kConsole))) << row;
    }
  }
  EXPECT_FALSE(dir.exists("N-VORK.DAT"));
  EXPECT_EQ(keyboard.polls() + keyboard.waits(), 0);
  EXPECT_EQ(syntaxTextLines()[1], "ROZUDIDA D:\\PATH\\FILESPEC");
  EXPECT_EQ(syntaxTextLines()[8], "extensions involved, ROZUDIDA will figure it out.)");
}

TEST_F(StartUpTest, DirectoriesWithFullStopsAndNamesWithBlanksAreEverydayPaths) {
  // The run works in dir/work; the databases to add lie around it.
  ASSERT_EQ(::mkdir(dir.file("work").c_str(), 0755), 0);
  for (const char* sub : {"backups", ".vork", "vork-2.0", "my backups", "work/sub"}) {
    ASSERT_EQ(::mkdir(dir.file(sub).c_str(), 0755), 0) << sub;
    dir.write(std::string(sub) + "/OLD.DAT", dataRecord("33333333", "OLD.ZIP"));
  }
  // The VORK.DAT from SetUp lies one level up, outside the directory this run works in, so work
  // needs its own.
  dir.write("work/VORK.DAT", dataRecord("11111111", "CURRENT.ZIP"));
  dir.write("work/a b.DAT", dataRecord("44444444", "BLANK.ZIP"));
  platform::HostFileSystem work(dir.file("work"));
  const std::string absolute = dir.path() + "/vork-2.0/OLD";
  const std::vector<std::string> paths = {
      "../backups/OLD", "../.vork/OLD", absolute, "./sub/OLD", "sub/../sub/./OLD", "../my backups/OLD", "a b",
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    // Replacing the keyboard drops keys and counts left from the preceding path.
    keyboard = testing::FakeKeyboard();
    keyboard.answer('Y');
    const RunResult result = run(path, work);
    EXPECT_EQ(result.end, RunEnd::Finished);
    // Removing the two results also asserts that the run made them, and lets the next path start
    // without them.
    ASSERT_EQ(::remove(dir.file("work/N-VORK.DAT").c_str()), 0);
    ASSERT_EQ(::remove(dir.file("work/N-VORK.NDX").c_str()), 0);
  }
}

TEST_F(StartUpTest, EarlierVersionMarkerShowsTheWarningAndDeletesNothing) {
  // The marker is written in lower case although the warning names VORK.PTH: the lookup has to
  // find it in this spelling too.
  dir.write("vork.pth", "1.x");
  const RunResult result = run("OTHER");
  EXPECT_EQ(result.end, RunEnd::EarlierVersion);
  // A missing source gives the same exit status, so result.end is what tells the two apart.
  EXPECT_EQ(result.exitCode, exit_status::kNotFound);
  const auto& lines = warningTextLines();
  EXPECT_EQ(lines[0], "WARNING:  A VORK 1.x VORK.PTH file has been detected!!!");
  EXPECT_EQ(lines[7], "currently located in your VORK directory - it is not used by VORK 2.x");
  for (int row = 1; row <= 25; ++row) {
    const std::string expected = row <= 8 ? std::string(lines[static_cast<size_t>(row - 1)]) : "";
    EXPECT_EQ(rowText(row), expected + std::string(80 - expected.size(), ' ')) << row;
  }
  EXPECT_TRUE(dir.exists("vork.pth"));
  EXPECT_EQ(keyboard.waits(), 0);
}

TEST_F(StartUpTest, PromptLeftOnTheScreenWhenAnythingButYIsAnswered) {
  struct Case {
    const char* name;
    std::optional<platform::Key> key;
  };
  // The extended key built from 'Y' catches a check that takes an extended code for a typed
  // letter. The nullopt case queues nothing: the end of input must count as a refusal.
  const Case cases[] = {
      {"N", platform::Key{'N', 0}},
      {"n", platform::Key{'n', 0}},
      {"Enter", testing::kEnterKey},
      {"Escape", testing::kEscapeKey},
      {"cursor up", extendedKey(kCursorUpScan)},
      {"extended code 'Y'", extendedKey('Y')},
      {"end of input", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keyboard = testing::FakeKeyboard();
    if (c.key) {
      keyboard.answer(*c.key);
    }
    const RunResult result = run("other");
    EXPECT_EQ(result.end, RunEnd::PromptRefused);
    EXPECT_EQ(result.exitCode, exit_status::kOperatorStop);
    // One read settles it: a key other than Y ends the run and does not bring the question up
    // again.
    EXPECT_EQ(keyboard.waits(), 1);
    expectPrompt();
    expectCursorAtRow20();
    // The first refresh shows " Initializing " above the prompt and its row 14 below it.
    expectCells(9, 33, " Initializing ", kAlert);
    expectCells(14, 20, "Start:08:15:30", kPanel);
  }
}

TEST_F(StartUpTest, YesRestoresTheScreenAndShowsTheSortStep) {
  // --yes: the prompt is drawn and shown as ever, and taken as answered Y without a key.
  for (const char answer : {'y', 'Y', '-'}) {
    SCOPED_TRACE(answer);
    keyboard = testing::FakeKeyboard();
    options.answerYes = answer == '-';
    if (!options.answerYes) {
      keyboard.answer(answer);
    }
    display.keepFlushed = true;
    display.flushed.clear();
    keyboard.escapeAtPoll(3);  // the index step's first refresh: the screen stays as the sort's left it
    const RunResult result = run("OTHER");
    EXPECT_EQ(result.end, RunEnd::Aborted);
    EXPECT_EQ(result.exitCode, exit_status::kOperatorStop);
    EXPECT_EQ(keyboard.polls(), 3);
    EXPECT_EQ(keyboard.waits(), options.answerYes ? 0 : 1);
    ASSERT_FALSE(display.flushed.empty());
    EXPECT_NE(display.flushed.front().rowText(15).find(" Continue (Y/N) "), std::string::npos)
        << "the prompt was shown";
    expectFrameAndBanner();
    expectCells(9, 33, "  Sort/Merge  ", kAlert);
    // The prompt is gone: the panel rows are back, the frame's bottom edge is whole.
    expectCells(10, 3, std::string(72, ' '), kPanel);
    EXPECT_EQ(screen.cell(15, 30), (platform::Cell{0xCD, kPanel}));
    // Before the sort: record 0, total 0, the empty record's zero bytes (shown as blanks) as key
    // and name, no finish time.
    expectCells(13, 4, "Share      ", kPanel);
    expectCells(13, 15, std::string(8, '\0'), kPanel);
    expectCells(13, 25, std::string(12, '\0'), kPanel);
    expectCells(13, 38, " 0", kPanel);
    expectCells(13, 52, "Total: 0", kPanel);
    expectCells(14, 4, "$: 41234", kPanel);
    expectCells(14, 20, "Start:08:15:30", kPanel);
    expectCells(14, 42, std::string(15, ' '), kPanel);
    expectCells(14, 62, "Stack: 3072", kPanel);
  }
}

TEST_F(StartUpTest, EscapeAtEachStartUpRefreshQuits) {
  // First refresh: nothing of the panel is drawn and no prompt comes.
  keyboard.escapeAtPoll(1);
  RunResult result = run("OTHER");
  EXPECT_EQ(result.end, RunEnd::Aborted);
  EXPECT_EQ(result.exitCode, exit_status::kOperatorStop);
  EXPECT_EQ(keyboard.waits(), 0);
  // These 14 columns are where " Initializing " would stand if the refresh had drawn before
  // looking for Escape.
  expectCells(9, 33, std::string(14, ' '), kPanel);
  expectCursorAtRow20();
  expectFrameAndBanner();

  // Second refresh, after the prompt was answered: the screen stays as the prompt's restore left it.
  keyboard = testing::FakeKeyboard();
  keyboard.answer('Y');
  // The new keyboard counts from zero, so 2 means the second refresh of this run, not of the test.
  keyboard.escapeAtPoll(2);
  result = run("OTHER");
  EXPECT_EQ(result.end, RunEnd::Aborted);
  // The title still comes from the first refresh, because the one that met Escape drew nothing. On
  // row 10, the 63 blanks cover columns 8 to 70, where the prompt's first line stood.
  expectCells(9, 33, " Initializing ", kAlert);
  expectCells(10, 8, std::string(63, ' '), kPanel);
  expectCursorAtRow20();
  EXPECT_EQ(dir.read("VORK.DAT"), dataRecord("11111111", "CURRENT.ZIP"));
  EXPECT_FALSE(dir.exists("N-VORK.DAT"));
}

// Forwards everything but drops the sharing part of open modes, as a platform without sharing.
class NoSharingFileSystem final : public platform::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  // With the sharing bits masked off, an exclusive open no longer shuts out a second one, and the
  // driver's share test then reports NoShare.
  platform::FileHandle open(std::string_view name, uint8_t mode) override {
    return inner().open(name, mode & platform::open_mode::kAccessMask);
  }
};

TEST_F(StartUpTest, ShareTestDecidesTheShareField) {
  // Escape at the second refresh ends the run with the first panel's row 13 restored.
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool sharing;
    const char* field;
    RunEnd end;
  };
  const Case cases[] = {
      {"exclusive opens enforced", {"OTHER"}, true, "Share  ", RunEnd::Aborted},
      // Refused before the prompt, after the panel showed the share test's answer.
      {"no sharing on the platform", {"OTHER"}, false, "NoShare", RunEnd::Aborted},
      {"source found by wildcard but not openable", {"OTH?R*"}, true, "Share  ", RunEnd::SourceUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keyboard = testing::FakeKeyboard();
    keyboard.answer('Y');
    keyboard.escapeAtPoll(2);
    NoSharingFileSystem noSharing(files);
    const RunResult result = c.sharing ? run(c.arguments) : run(c.arguments, noSharing);
    EXPECT_EQ(result.end, c.end);
    expectCells(13, 4, c.field, kPanel);
  }
  // Both share-test handles were closed: an exclusive open succeeds again.
  const platform::FileHandle h = files.open("OTHER.DAT", 0x10);
  EXPECT_NE(h, platform::kNoFile);
  files.close(h);
}

}  // namespace
}  // namespace rozudida::driver
