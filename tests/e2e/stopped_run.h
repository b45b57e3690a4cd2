// Catching a run of the binary in one of its steps: start it from the test process, watch it
// closely, and stop it (SIGSTOP) the moment a condition holds, checking once stopped that it is
// still there. The watching costs no process of its own per look, so a step of a few tens of
// milliseconds is not missed however loaded the machine; a run that does get past it is reported
// as such, never taken for one stopped in it.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

extern char** environ;

namespace rozudida::e2e {

// A binary of the build, started in `directory`. The three streams are paths as seen from there.
struct Launch {
  std::string directory;
  std::vector<std::string> arguments;  // arguments[0] is the binary's name in bin/
  std::string input = "/dev/null";
  std::string output = "stdout.txt";
  std::string error = "stderr.txt";
  std::vector<std::string> environment;  // NAME=value, on top of the test's own
};

// Starts the run; its process id, or -1 when it could not be forked. A child that cannot set
// itself up exits with 120 to 122.
inline pid_t launch(const Launch& how) {
  // Everything is built before the fork: the child makes only async-signal-safe calls.
  const std::string binary = binDirectory() + "/" + how.arguments.at(0);
  std::vector<std::string> environment = how.environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    const size_t nameLength = equals == nullptr ? std::strlen(*entry) : size_t(equals - *entry);
    bool overridden = false;
    for (const std::string& added : how.environment) {
      overridden = overridden || added.compare(0, nameLength + 1, *entry, nameLength + 1) == 0;
    }
    if (!overridden) {
      environment.emplace_back(*entry);
    }
  }
  std::vector<char*> argv, envp;
  for (const std::string& argument : how.arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  for (const std::string& entry : environment) {
    envp.push_back(const_cast<char*>(entry.c_str()));
  }
  envp.push_back(nullptr);

  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(how.directory.c_str()) != 0) {
      ::_exit(120);
    }
    const int in = ::open(how.input.c_str(), O_RDONLY);
    const int out = ::open(how.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(how.error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
      ::_exit(121);
    }
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(122);
  }
  return child;
}

// True when the process has `name` open (the last part of the path an open descriptor names).
inline bool hasOpen(pid_t pid, const std::string& name) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* listing = ::opendir(fds.c_str());
  if (listing == nullptr) {
    return false;
  }
  const std::string tail = "/" + name;
  bool found = false;
  while (const dirent* entry = ::readdir(listing)) {
    std::array<char, 4096> target;
    const ssize_t length = ::readlinkat(::dirfd(listing), entry->d_name, target.data(), target.size());
    if (length >= static_cast<ssize_t>(tail.size()) &&
        std::string(target.data() + length - tail.size(), tail.size()) == tail) {
      found = true;
      break;
    }
  }
  ::closedir(listing);
  return found;
}

inline bool pathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Watches the run until `ready` holds, then stops it there. Once it is stopped, `stillThere`
// must hold too (the run may have moved on between the look and the stop); if it does not, the
// run goes on and is watched again. True with the run stopped; false when it ended first (it is
// then left to be waited for).
inline bool stopWhen(pid_t pid, const std::function<bool()>& ready, const std::function<bool()>& stillThere) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      return false;
    }
    if (ready()) {
      ::kill(pid, SIGSTOP);
      info = siginfo_t{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 ||
          info.si_code != CLD_STOPPED) {
        return false;  // it ended before the stop took
      }
      if (stillThere()) {
        return true;
      }
      ::kill(pid, SIGCONT);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

// Continues a stopped run and waits for its end; its wait status.
inline int continueToEnd(pid_t pid) {
  ::kill(pid, SIGCONT);
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid ? status : -1;
}

}  // namespace rozudida::e2e
