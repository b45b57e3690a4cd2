// The host console at the signals that end or stop the process: the terminal given back first,
// and taken again at a continue.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/host_console.h"
#include "host/terminal_signals.h"
#include "platform/screen.h"
#include "platform/terminal_renderer.h"
#include "pty.h"
#include "test_threads.h"

namespace rozudida::platform {
namespace {

using rozudida::testing::Watchdog;

// What a non-interactive shell reads of the terminal's modes, as a user's `stty -g` would.
std::string sttyOf(const Pty& pty) {
  std::string modes;
  FILE* shell = ::popen(("stty -g < " + pty.name() + " 2>&1").c_str(), "r");
  if (shell == nullptr) {
    ADD_FAILURE() << "cannot run stty";
    return modes;
  }
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, shell) != nullptr) {
    modes += buffer;
  }
  EXPECT_EQ(::pclose(shell), 0) << modes;
  return modes;
}

// Recurses until the stack is gone (a stack of 64 GiB would end it first).
int overflowTheStack(int depth) {
  volatile char frame[64 * 1024];
  frame[0] = static_cast<char>(depth);
  if (depth > 1'000'000) {
    return frame[0];
  }
  return overflowTheStack(depth + 1) + frame[0];
}

// In a child process: take the terminal as the program does, let `act` deliver signals, then end
// as main() does: finish, give the console back, and end by the signal that asked the run to end.
void takeTerminalThen(int slave, const std::function<void()>& act) {
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  int quitSignal = 0;
  {
    HostConsole console(slave, slave);
    Screen screen;
    console.display().flush(screen);
    act();
    console.finish(screen);
    quitSignal = console.quitSignal();
  }
  if (quitSignal != 0) {
    endBySignal(quitSignal);
  }
  std::_Exit(3);
}

std::function<void()> raising(std::initializer_list<int> signals) {
  const std::vector<int> list(signals);
  return [list] {
    for (const int signalNumber : list) {
      raise(signalNumber);
    }
  };
}

TEST(HostConsoleDeathTest, EverySignalThatEndsTheProcessGivesTheTerminalBackFirst) {
  // "fast" (fork without exec): the child must use this process's pseudo-terminal.
  GTEST_FLAG_SET(death_test_style, "fast");
  struct Case {
    const char* name;
    std::function<void()> act;
    int killedBy;  // 0: the process goes on and exits normally
  };
  const Case cases[] = {
      // Requests to end: through the quit path, then the end by that signal.
      {"SIGINT", raising({SIGINT}), SIGINT},
      {"SIGTERM", raising({SIGTERM}), SIGTERM},
      {"SIGHUP", raising({SIGHUP}), SIGHUP},
      {"SIGUSR1", raising({SIGUSR1}), SIGUSR1},
      {"SIGUSR2", raising({SIGUSR2}), SIGUSR2},
      {"SIGALRM", raising({SIGALRM}), SIGALRM},
      {"SIGVTALRM", raising({SIGVTALRM}), SIGVTALRM},
      {"SIGPROF", raising({SIGPROF}), SIGPROF},
      {"SIGXCPU", raising({SIGXCPU}), SIGXCPU},
      {"SIGIO", raising({SIGIO}), SIGIO},
      {"SIGPWR", raising({SIGPWR}), SIGPWR},
      {"SIGSTKFLT", raising({SIGSTKFLT}), SIGSTKFLT},
      {"SIGRTMIN", raising({SIGRTMIN}), SIGRTMIN},
      {"SIGRTMAX", raising({SIGRTMAX}), SIGRTMAX},
      // A second request while the first is honoured ends the process at once, by the second.
      {"SIGINT twice", raising({SIGINT, SIGINT}), SIGINT},
      {"SIGTERM then SIGHUP", raising({SIGTERM, SIGHUP}), SIGHUP},
      {"SIGALRM then SIGUSR1", raising({SIGALRM, SIGUSR1}), SIGUSR1},
      // Faults and core requests: the default action, after the terminal.
      {"SIGSEGV", raising({SIGSEGV}), SIGSEGV},
      {"SIGBUS", raising({SIGBUS}), SIGBUS},
      {"SIGILL", raising({SIGILL}), SIGILL},
      {"SIGFPE", raising({SIGFPE}), SIGFPE},
      {"SIGTRAP", raising({SIGTRAP}), SIGTRAP},
      {"SIGSYS", raising({SIGSYS}), SIGSYS},
      {"SIGABRT", raising({SIGABRT}), SIGABRT},
      {"SIGQUIT", raising({SIGQUIT}), SIGQUIT},
      // A page that may not be touched, rather than a null pointer: a real fault, and no undefined
      // behaviour for a sanitizer to stop at before the fault happens.
      {"a write to a page that may not be touched",
       [] {
         void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         *static_cast<volatile int*>(page) = 1;
       },
       SIGSEGV},
      {"a stack overflow", [] { overflowTheStack(0); }, SIGSEGV},
      // Ignored: a write that fails reports it instead.
      {"SIGXFSZ", raising({SIGXFSZ}), 0},
      {"SIGPIPE", raising({SIGPIPE}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    const std::string before = sttyOf(pty);
    const int slave = pty.slave();
    if (c.killedBy != 0) {
      EXPECT_EXIT(takeTerminalThen(slave, c.act), ::testing::KilledBySignal(c.killedBy), "");
    } else {
      EXPECT_EXIT(takeTerminalThen(slave, c.act), ::testing::ExitedWithCode(3), "");
    }
    EXPECT_EQ(sttyOf(pty), before);
    // Armed only now: no thread of its own may run while the child is forked.
    const Watchdog watchdog(kLimit);
    const std::string out = pty.readUntil(TerminalRenderer::leaveSequence());
    EXPECT_NE(out.find(TerminalRenderer::leaveSequence()), std::string::npos);
  }
}

TEST(HostConsoleDeathTest, AFatalSignalLeavesTheModeAnotherProgramSet) {
  GTEST_FLAG_SET(death_test_style, "fast");
  Pty pty;
  const int slave = pty.slave();
  const auto lessThenFault = [slave] {
    const termios less = lessModeOver(Pty::modesOf(slave));
    tcsetattr(slave, TCSANOW, &less);
    raise(SIGSEGV);
  };
  EXPECT_EXIT(takeTerminalThen(slave, lessThenFault), ::testing::KilledBySignal(SIGSEGV), "");
  const termios after = pty.slaveModes();
  EXPECT_EQ(after.c_cc[VMIN], 1) << "less's own mode, not the one before the run";
  EXPECT_FALSE(after.c_lflag & (ECHO | ICANON));
  const Watchdog watchdog(kLimit);
  EXPECT_NE(pty.readUntil(TerminalRenderer::leaveSequence()).find(TerminalRenderer::leaveSequence()),
            std::string::npos);
}

// Waits for the child to stop (SIGTSTP, SIGSTOP) or end; the wait status, or 0 when neither came.
int waitForStopOrEnd(pid_t child) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(child, &status, WUNTRACED | WNOHANG) == child) {
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

// Suspended as a full-screen program is: a stop gives the terminal back (its modes, the normal
// screen) before the process stops, and the continue takes it again and draws the whole screen;
// the prompt's wait goes on, and the stop is no answer to it.
TEST(HostConsoleSuspendTest, AStopGivesTheTerminalBackAndTheContinueDrawsTheScreenAgain) {
  Pty pty;
  const termios before = pty.slaveModes();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const int slave = pty.slave();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A process group of its own, whose stop the kernel keeps: its parent, in another group of the
    // same session, may continue it.
    setpgid(0, 0);
    Screen screen;
    screen.writeText(5, 5, "MARK", 0x1E);
    std::optional<Key> key;
    {
      HostConsole console(slave, slave);
      console.display().flush(screen);
      [[maybe_unused]] const ssize_t written = write(ready[1], "r", 1);
      key = console.keyboard().waitKey();
      console.finish(screen);
    }
    std::_Exit(key == Key{'y', 0} ? 0 : 1);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  // Armed only now: no thread of its own may run while the child is forked.
  const Watchdog watchdog(kLimit);
  size_t at = pty.readUntil("MARK").find("MARK");
  const std::string enter(TerminalRenderer::enterSequence());
  const std::string leave(TerminalRenderer::leaveSequence());
  for (const int stop : {SIGTSTP, SIGSTOP}) {
    SCOPED_TRACE(stop == SIGTSTP ? "SIGTSTP" : "SIGSTOP");
    ASSERT_EQ(kill(child, stop), 0);
    const int stopped = waitForStopOrEnd(child);
    ASSERT_TRUE(WIFSTOPPED(stopped));
    EXPECT_EQ(WSTOPSIG(stopped), stop);
    if (stop == SIGTSTP) {
      EXPECT_TRUE(sameModes(pty.slaveModes(), before)) << "the terminal's own modes while stopped";
      at = pty.readUntil(leave, at).find(leave, at);
      ASSERT_NE(at, std::string::npos) << "the normal screen while stopped";
    } else {
      EXPECT_FALSE(pty.slaveModes().c_lflag & ECHO) << "SIGSTOP cannot be caught: nothing is given back";
    }
    ASSERT_EQ(kill(child, SIGCONT), 0);
    // The alternate screen again, and every cell drawn anew, MARK among them.
    at = pty.readUntil(enter, at).find(enter, at);
    ASSERT_NE(at, std::string::npos);
    at = pty.readUntil("MARK", at).find("MARK", at);
    ASSERT_NE(at, std::string::npos) << "the screen drawn again";
    EXPECT_FALSE(pty.slaveModes().c_lflag & (ECHO | ICANON)) << "raw again";
  }
  pty.type("y");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the answer after the stops is the prompt's";
  EXPECT_TRUE(sameModes(pty.slaveModes(), before));
}

TEST(HostConsoleDeathTest, OutputToAReaderThatHasGoneEndsTheRunNormally) {
  GTEST_FLAG_SET(death_test_style, "fast");
  Pty pty;
  const termios before = pty.slaveModes();
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  close(output[0]);
  const int slave = pty.slave();
  const int writer = output[1];
  EXPECT_EXIT(
      {
        {
          HostConsole console(slave, writer);
          Screen screen;
          screen.printLine("done");
          console.finish(screen);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(pty.slaveModes().c_lflag, before.c_lflag);
  close(writer);
}

}  // namespace
}  // namespace rozudida::platform
