// A pseudo-terminal for the tests of the terminal keyboard, the host console and the signal
// handling, and what they read of it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/keyboard.h"

namespace rozudida::platform {

inline constexpr Key kEsc{27, 0};
// No wait of these tests has a deadline of its own: each waits for what it expects, and a test that
// never gets it is ended by its watchdog instead of failing on a slow machine.
inline constexpr std::chrono::seconds kLimit{30};

// A pseudo-terminal pair: the test types on the master side and reads what the program drew;
// the code under test uses the slave side as its terminal.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(grantpt(master_), 0);
    EXPECT_EQ(unlockpt(master_), 0);
    char name[128] = {};
    EXPECT_EQ(ptsname_r(master_, name, sizeof name), 0);
    slave_ = open(name, O_RDWR | O_NOCTTY);
    EXPECT_GE(slave_, 0);
    name_ = name;
  }
  ~Pty() {
    closeMaster();
    close(slave_);
  }
  int slave() const { return slave_; }
  int master() const { return master_; }
  const std::string& name() const { return name_; }
  void closeMaster() {
    if (master_ >= 0) {
      close(master_);
      master_ = -1;
    }
  }
  void type(std::string_view bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the program wrote, once `marker` shows up at `from` or after (or the writers have gone).
  std::string readUntil(std::string_view marker, size_t from = 0) {
    while (output_.find(marker, from) == std::string::npos) {
      char buffer[4096];
      const ssize_t count = read(master_, buffer, sizeof buffer);
      if (count > 0) {
        output_.append(buffer, static_cast<size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        break;
      }
    }
    return output_;
  }
  // Waits until the slave side holds `bytes` bytes not yet read: what was typed has arrived.
  void waitUntilSlaveHolds(size_t bytes) const {
    for (int held = 0; ioctl(slave_, FIONREAD, &held) == 0 && static_cast<size_t>(held) < bytes;) {
      std::this_thread::yield();
    }
  }
  termios slaveModes() const { return modesOf(slave_); }
  static termios modesOf(int fd) {
    termios modes{};
    EXPECT_EQ(tcgetattr(fd, &modes), 0);
    return modes;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string name_;  // of the slave side
  std::string output_;
};

// Everything a pipe's reading end gives until its writers have gone.
inline std::string readToTheEnd(int fd) {
  std::string bytes;
  char buffer[4096];
  ssize_t count;
  while ((count = read(fd, buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, static_cast<size_t>(count));
  }
  return bytes;
}

// pollKey() until it gives a key (bytes typed on the master side reach the slave side a moment
// later).
inline std::optional<Key> pollUntilKey(Keyboard& keyboard) {
  for (;;) {
    if (auto key = keyboard.pollKey()) {
      return key;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// What `less` does to a terminal when it starts after the run has set raw mode: its own mode over
// the run's (one byte a read, blocking), which the run must leave to it.
inline termios lessModeOver(termios modes) {
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  return modes;
}

inline bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

}  // namespace rozudida::platform
