// The lines that every program of the system gives alike about its command line, in the manner of
// GNU tools: the one place they are written.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace rozudida::platform {

// A line on standard error, "PROGRAM: MESSAGE", in one write: standard error is unbuffered, so
// another's line never cuts it.
inline void printErrorLine(std::string_view program, std::string_view message) {
  std::string line(program);
  line.append(": ").append(message).append("\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// The message of the usage error for an option the program does not know: "unknown option '-x'".
inline std::string unknownOptionMessage(std::string_view option) {
  return "unknown option '" + std::string(option) + "'";
}

// Where to look after a usage error: "try 'PROGRAM --help'", for the end of a message.
inline std::string tryHelpAdvice(std::string_view program) {
  return "try '" + std::string(program) + " --help'";
}

// The same as the line that follows a usage error's message: "Try 'PROGRAM --help'.", line end
// included.
inline std::string tryHelpLine(std::string_view program) {
  std::string line = tryHelpAdvice(program);
  line.front() = 'T';
  return line.append(".\n");
}

// What --version prints: "PROGRAM VERSION", line end included.
inline std::string versionLine(std::string_view program, std::string_view version) {
  return std::string(program).append(" ").append(version).append("\n");
}

}  // namespace rozudida::platform
