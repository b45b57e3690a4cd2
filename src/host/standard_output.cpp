#include "host/standard_output.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/error_text.h"
#include "platform/program_lines.h"

namespace rozudida::platform {

void holdClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // The lowest free number is fd itself. Open for the other direction: /dev/null then refuses
      // what the stream is used for, as a closed one does.
      const int standIn = open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY));
      if (standIn >= 0 && standIn != fd) {
        close(standIn);
      }
    }
  }
}

StandardOutput::StandardOutput() : stdioOutput_(stdout) {
  const cookie_io_functions_t functions{nullptr, &StandardOutput::writeOut, nullptr,
                                        &StandardOutput::closeOut};
  stream_ = fopencookie(this, "w", functions);
  if (stream_ == nullptr) {
    return;
  }
  // Should this fail, the stream keeps stdio's default buffer.
  (void)setvbuf(stream_, nullptr, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, BUFSIZ);
  stdout = stream_;
}

StandardOutput::~StandardOutput() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stdout = stdioOutput_;
  }
}

ssize_t StandardOutput::writeOut(void* self, const char* bytes, size_t size) {
  auto* const output = static_cast<StandardOutput*>(self);
  size_t written = 0;
  while (written < size) {
    const ssize_t wrote = write(STDOUT_FILENO, bytes + written, size - written);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      // stdio marks the stream failed on a short count; a write of nothing has no reason to keep.
      if (wrote < 0 && output->firstWriteError_ == 0) {
        output->firstWriteError_ = errno;
      }
      break;
    }
    written += static_cast<size_t>(wrote);
  }
  return static_cast<ssize_t>(written);
}

int StandardOutput::closeOut(void* /*self*/) { return ::close(STDOUT_FILENO); }

int StandardOutput::close(std::string_view program, int status, int earlierError) {
  const bool pending = __fpending(stdout) != 0;
  const bool failedBefore = std::ferror(stdout) != 0;
  errno = 0;
  const bool closeFailed = std::fclose(stdout) != 0;
  const int closeError = errno;
  if (stream_ != nullptr) {
    stream_ = nullptr;
    stdout = stdioOutput_;  // its descriptor is closed; nothing is left in it to write
  }
  // A standard output closed before the program started (">&-") is no failure when nothing was
  // to be written to it.
  const bool lost = earlierError != 0 || firstWriteError_ != 0 || failedBefore ||
                    (closeFailed && (pending || closeError != EBADF));
  if (!lost) {
    return status;
  }
  // Without a reason kept (stdio's own stream, a write that took nothing), the close's stands for
  // it, as it usually is the same (the disk stays full).
  const int error = earlierError != 0       ? earlierError
                    : firstWriteError_ != 0 ? firstWriteError_
                    : closeFailed           ? closeError
                                            : 0;
  printErrorLine(program, withReason("write error", error));
  return status == 0 ? 1 : status;
}

}  // namespace rozudida::platform
