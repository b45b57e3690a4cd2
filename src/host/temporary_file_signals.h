// Signals for a program that owns no terminal and makes files of its own use only (vorkgen's output
// before it takes its name): a request to end (signal_kinds.h) or a fault removes this process's
// temporary files (temporary_files.h), then takes its default action, so that the program ends by
// it as if it had caught nothing and leaves no file of its own half made. A file marked to be
// placed is placed, as temporary_files.h says. A signal that is ignored when the handlers are
// installed (nohup, a background job of a shell without job control) stays ignored. The
// requests to end a thread holds (platform/requests_to_end.h) wait as ever, and end the process
// the same way once delivered.
#pragma once

#include <signal.h>

#include <array>

namespace rozudida::platform {

// Installs the handlers for its lifetime; one at a time in a process, and never beside a
// TerminalSignals.
class TemporaryFileSignals {
 public:
  TemporaryFileSignals();
  ~TemporaryFileSignals();
  TemporaryFileSignals(const TemporaryFileSignals&) = delete;
  TemporaryFileSignals& operator=(const TemporaryFileSignals&) = delete;

 private:
  std::array<struct sigaction, NSIG> previous_{};  // dispositions before install, by signal
  std::array<bool, NSIG> changed_{};               // the signals whose disposition this changed
};

}  // namespace rozudida::platform
