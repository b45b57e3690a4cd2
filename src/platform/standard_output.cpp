#include "platform/standard_output.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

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

int closeStandardOutput(std::string_view program, int status, int earlierError) {
  const bool pending = __fpending(stdout) != 0;
  const bool failedBefore = std::ferror(stdout) != 0;
  errno = 0;
  const bool closeFailed = std::fclose(stdout) != 0;
  const int closeError = errno;
  // A standard output closed before the program started (">&-") is no failure when nothing was
  // to be written to it.
  const bool lost = earlierError != 0 || failedBefore || (closeFailed && (pending || closeError != EBADF));
  if (!lost) {
    return status;
  }
  // The reason of the failed stdio write itself is gone; the close's or the earlier write's stands
  // for it, as it usually is the same (the disk stays full).
  const int error = earlierError != 0 ? earlierError : closeFailed ? closeError : 0;
  std::string line(program);
  line.append(": write error");
  if (error != 0) {
    line.append(": ").append(std::strerror(error));
  }
  line.append("\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
  return status == 0 ? 1 : status;
}

}  // namespace rozudida::platform
