// Whether the binaries can be run under strace here, and what the trace it writes with -f says:
// which calls were made, by which thread, on which paths. (underStrace() in e2e_support.h starts
// such a command.)
#pragma once

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace rozudida::e2e {

// Whether strace is installed and may trace here (a container may refuse ptrace).
inline bool straceWorks() { return runCommand("strace -f -qq -o /dev/null true 2>/dev/null").exitCode == 0; }

// One system call of the trace, as it completed (a call that another thread's line interrupted is
// taken where it resumed), with the path its descriptor was opened under.
struct Call {
  std::string thread;  // the id of the thread that made it
  std::string name;    // "fdatasync", "rename", ...
  std::string text;    // the arguments as strace shows them
  std::string path;    // openat: the path opened; fsync, fdatasync, close: the path the descriptor
                       // was opened under
  bool succeeded = false;
};

inline std::vector<Call> callsOf(const std::string& trace) {
  std::vector<Call> calls;
  std::map<std::string, std::string> unfinished;  // by thread: the start of the line
  std::map<int, std::string> paths;               // descriptor -> the path it was last opened under
  for (std::string line : linesOf(trace)) {
    // The thread id, padded with blanks to a width.
    const std::string thread = line.substr(0, line.find(' '));
    line = line.substr(std::min(line.find_first_not_of(' ', thread.size()), line.size()));
    if (const size_t cut = line.find(" <unfinished ...>"); cut != std::string::npos) {
      unfinished[thread] = line.substr(0, cut);
      continue;
    }
    if (line.starts_with("<... ")) {
      const size_t resumed = line.find(" resumed>");
      if (resumed == std::string::npos) {
        continue;
      }
      line = unfinished[thread] + line.substr(resumed + std::string(" resumed>").size());
    }
    // name(arguments)   = result, padded with blanks before the "=".
    const size_t open = line.find('(');
    const size_t equals = line.rfind(" = ");
    const size_t close = equals == std::string::npos ? std::string::npos : line.rfind(')', equals);
    if (open == std::string::npos || close == std::string::npos || close < open) {
      continue;  // "+++ exited", signals
    }
    Call call{thread, line.substr(0, open), line.substr(open + 1, close - open - 1), "", false};
    const std::string result = line.substr(equals + 3);
    call.succeeded = !result.starts_with("-1");
    const int descriptor = std::atoi(call.text.c_str());
    if (call.name == "openat") {
      const size_t quote = call.text.find('"');
      call.path = call.text.substr(quote + 1, call.text.find('"', quote + 1) - quote - 1);
      if (call.succeeded) {
        paths[std::atoi(result.c_str())] = call.path;
      }
    } else if (call.name == "fsync" || call.name == "fdatasync") {
      call.path = paths[descriptor];
    } else if (call.name == "close") {
      call.path = paths[descriptor];
      paths.erase(descriptor);  // the number may come back from a call the trace does not show
    }
    calls.push_back(call);
  }
  return calls;
}

}  // namespace rozudida::e2e
