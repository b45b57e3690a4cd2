#include "host/script_keyboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string_view>
#include <thread>

#include "host/terminal_signals.h"
#include "test_threads.h"

namespace rozudida::platform {
namespace {

// Time for the keyboards under test, moved by hand. A function pointer cannot carry a capture, so
// the fake clock is this one file-local value; each test sets it before use.
int64_t fakeNow = 0;
int64_t fakeClock() { return fakeNow; }

constexpr Key kEsc{27, 0};

class Pipe {
 public:
  Pipe() { EXPECT_EQ(pipe(fds_), 0); }
  ~Pipe() {
    closeWriter();
    close(fds_[0]);
  }
  int reader() const { return fds_[0]; }
  void write(std::string_view bytes) {
    ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void closeWriter() {
    if (fds_[1] >= 0) {
      close(fds_[1]);
      fds_[1] = -1;
    }
  }

 private:
  int fds_[2] = {-1, -1};
};

class ScriptKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override { fakeNow = 1000; }
  // pollKey() once more after the check interval has passed.
  std::optional<Key> pollLater() {
    fakeNow += ScriptKeyboard::kCheckIntervalMillis;
    return keyboard.pollKey();
  }
  const rozudida::testing::Watchdog watchdog{std::chrono::seconds(30)};
  Pipe input;
  int waits = 0;
  rozudida::testing::Event waiting;  // raised as each wait begins
  ScriptKeyboard keyboard{input.reader(),
                          [this] {
                            ++waits;
                            waiting.raise();
                          },
                          fakeClock};
};

TEST_F(ScriptKeyboardTest, AnswerIsLeftForThePromptEscapeIsTaken) {
  input.write(
      "Y\x1b"
      "n");
  EXPECT_EQ(keyboard.pollKey(), std::nullopt);  // 'Y' waits for the prompt
  EXPECT_EQ(pollLater(), std::nullopt);
  EXPECT_EQ(keyboard.waitKey(), (Key{'Y', 0}));
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(keyboard.pollKey(), kEsc);
  EXPECT_EQ(keyboard.pollKey(), std::nullopt);
  EXPECT_EQ(keyboard.waitKey(), (Key{'n', 0}));
}

TEST_F(ScriptKeyboardTest, EndOfInputIsNoKeyForever) {
  input.write("y");
  input.closeWriter();
  EXPECT_EQ(keyboard.waitKey(), (Key{'y', 0}));
  EXPECT_EQ(keyboard.waitKey(), std::nullopt);
  EXPECT_TRUE(keyboard.ended());
  EXPECT_EQ(pollLater(), std::nullopt);
  EXPECT_EQ(keyboard.waitKey(), std::nullopt);
}

TEST_F(ScriptKeyboardTest, EmptyInputRefusesThePrompt) {
  input.closeWriter();
  EXPECT_EQ(keyboard.pollKey(), std::nullopt);
  EXPECT_EQ(keyboard.waitKey(), std::nullopt);
  EXPECT_EQ(keyboard.inputError(), 0);
}

// Input that cannot be read (a directory given as standard input) ends as no key, with the read's
// reason.
TEST(ScriptKeyboardErrors, AFailedReadEndsTheInputWithItsReason) {
  const int directory = ::open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  ScriptKeyboard keyboard(directory);
  EXPECT_EQ(keyboard.waitKey(), std::nullopt);
  EXPECT_TRUE(keyboard.ended());
  EXPECT_EQ(keyboard.inputError(), EISDIR);
  ::close(directory);
}

TEST_F(ScriptKeyboardTest, PollNeverBlocksAndLooksAtTheInputOnlyOnceAnInterval) {
  EXPECT_EQ(keyboard.pollKey(), std::nullopt);  // nothing written: returns at once
  input.write("\x1b");
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(keyboard.pollKey(), std::nullopt) << "the clock has not moved: no read";
  }
  EXPECT_EQ(pollLater(), kEsc);
}

TEST_F(ScriptKeyboardTest, EndlessAnswersNeverAbortARefresh) {
  std::string yes;
  for (int i = 0; i < 200; ++i) {
    yes += "y\n";
  }
  input.write(yes);
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(pollLater(), std::nullopt);
  }
  EXPECT_EQ(keyboard.waitKey(), (Key{'y', 0}));
  EXPECT_EQ(pollLater(), std::nullopt);  // the '\n' behind it stays
}

// The byte is written only once the wait has begun: a wait that returned without blocking would
// have nothing to give.
TEST_F(ScriptKeyboardTest, WaitBlocksUntilAByteArrives) {
  std::thread writer([this] {
    waiting.wait();
    input.write("N");
  });
  EXPECT_EQ(keyboard.waitKey(), (Key{'N', 0}));
  writer.join();
}

// A signal that another thread takes while the prompt waits in poll(2) (the kernel hands a signal
// sent to the process to any thread that does not block it) interrupts no poll of the waiter's;
// still a request to end ends the wait, and a resize shows the screen again.
TEST_F(ScriptKeyboardTest, ASignalTakenByAnotherThreadCountsDuringTheWait) {
  for (const int signalNumber : {SIGTERM, SIGWINCH}) {
    SCOPED_TRACE(signalNumber);
    TerminalSignals signals;
    int shows = 0;
    rozudida::testing::Event shown[2];  // the screen shown before the wait, and again after the signal
    ScriptKeyboard waiter(input.reader(), [&] {
      if (shows < 2) {
        shown[shows].raise();
      }
      ++shows;
    });
    const pid_t waiterId = gettid();
    std::thread sender([&] {
      shown[0].wait();
      rozudida::testing::waitUntilInPoll(waiterId);
      pthread_kill(pthread_self(), signalNumber);
      if (signalNumber == SIGWINCH) {
        shown[1].wait();
        input.write("y");
      }
    });
    const std::optional<Key> key = waiter.waitKey();
    sender.join();
    if (signalNumber == SIGWINCH) {
      EXPECT_EQ(key, (Key{'y', 0}));
      EXPECT_EQ(shows, 2);
    } else {
      EXPECT_EQ(key, std::nullopt);
    }
  }
}

}  // namespace
}  // namespace rozudida::platform
