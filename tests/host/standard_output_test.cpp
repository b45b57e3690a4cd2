// The end of standard output: a failed write found at the close, its reason told whatever the size
// of the output and however the failure left stdio's buffer. Each case runs in a child process,
// as the stream takes over the process's stdout and closes descriptor 1.
#include "host/standard_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "temp_dir.h"

namespace rozudida::platform {
namespace {

enum class Target { Full, GoneReader, Null, Closed };
enum class Shape { Nothing, ALine, OneWriteOverTheBuffer, LinesOverTheBuffer, LinesThenFlush };

void writeShape(Shape shape) {
  const std::string line(63, 'x');
  switch (shape) {
    case Shape::Nothing: break;
    case Shape::ALine: std::printf("%s\n", line.c_str()); break;
    case Shape::OneWriteOverTheBuffer: {
      const std::string text(5 * BUFSIZ, 'y');
      std::fwrite(text.data(), 1, text.size(), stdout);  // taken past the buffer at once
      break;
    }
    case Shape::LinesOverTheBuffer:
      // Ends on a whole buffer: the last failed flush leaves nothing behind for the close.
      for (int n = 0; n < 2 * BUFSIZ / 64; ++n) {
        std::printf("%s\n", line.c_str());
      }
      break;
    case Shape::LinesThenFlush:
      for (int n = 0; n < 100; ++n) {
        std::printf("%s\n", line.c_str());
      }
      std::fflush(stdout);
      break;
  }
}

// The child's exit status and all it wrote to standard error.
struct Outcome {
  int status = -1;
  std::string errors;
};

Outcome closeIn(const testing::TempDir& dir, Target target, Shape shape, int status, int earlierError) {
  const std::string errorsFile = dir.file("stderr.txt");
  const pid_t child = ::fork();
  if (child == 0) {
    int pipeEnds[2];
    int out = -1;
    switch (target) {
      case Target::Full: out = ::open("/dev/full", O_WRONLY); break;
      case Target::Null: out = ::open("/dev/null", O_WRONLY); break;
      case Target::GoneReader:
        if (::pipe(pipeEnds) == 0) {
          ::close(pipeEnds[0]);
          ::signal(SIGPIPE, SIG_IGN);
          out = pipeEnds[1];
        }
        break;
      case Target::Closed: break;
    }
    const int err = ::open(errorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) {
      ::_exit(120);
    }
    if (target == Target::Closed) {
      ::close(STDOUT_FILENO);
    } else if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) {
      ::_exit(121);
    }
    StandardOutput output;
    writeShape(shape);
    ::_exit(output.close("prog", status, earlierError));
  }
  Outcome outcome;
  int waited = 0;
  if (child > 0 && ::waitpid(child, &waited, 0) == child && WIFEXITED(waited)) {
    outcome.status = WEXITSTATUS(waited);
  }
  outcome.errors = dir.read("stderr.txt");
  return outcome;
}

TEST(StandardOutputTest, AFailedWriteIsToldWithTheReasonOfTheFirstFailure) {
  const std::string full = "prog: write error: No space left on device\n";
  struct Case {
    const char* what;
    Target target;
    Shape shape;
    int status;        // the program's own
    int earlierError;  // of a write outside stdio
    int result;
    std::string errors;
  };
  const Case cases[] = {
      {"a line to a full disk", Target::Full, Shape::ALine, 0, 0, 1, full},
      {"one write longer than the buffer", Target::Full, Shape::OneWriteOverTheBuffer, 0, 0, 1, full},
      {"lines that end on a whole buffer", Target::Full, Shape::LinesOverTheBuffer, 0, 0, 1, full},
      {"lines, then a flush", Target::Full, Shape::LinesThenFlush, 0, 0, 1, full},
      {"a failure status is kept", Target::Full, Shape::OneWriteOverTheBuffer, 4, 0, 4, full},
      {"a reader that has gone", Target::GoneReader, Shape::OneWriteOverTheBuffer, 0, 0, 1,
       "prog: write error: Broken pipe\n"},
      {"a failed write outside stdio", Target::Null, Shape::ALine, 0, EIO, 1,
       "prog: write error: Input/output error\n"},
      {"all written", Target::Null, Shape::OneWriteOverTheBuffer, 0, 0, 0, ""},
      {"nothing written to a closed output", Target::Closed, Shape::Nothing, 0, 0, 0, ""},
      {"a line written to a closed output", Target::Closed, Shape::ALine, 0, 0, 1,
       "prog: write error: Bad file descriptor\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const Outcome outcome = closeIn(dir, c.target, c.shape, c.status, c.earlierError);
    EXPECT_EQ(outcome.status, c.result);
    EXPECT_EQ(outcome.errors, c.errors);
  }
}

}  // namespace
}  // namespace rozudida::platform
