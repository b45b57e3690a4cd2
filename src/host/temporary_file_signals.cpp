#include "host/temporary_file_signals.h"

#include "host/default_signal_action.h"
#include "host/signal_kinds.h"
#include "host/temporary_files.h"

namespace rozudida::platform {
namespace {

// Every signal this handles is blocked while it runs, so the files are removed once; the signal
// then comes again with its default action as soon as the handler returns (a fault, when the
// instruction is retried).
void removeFilesThenEnd(int signalNumber) {
  (void)removeTemporaryFiles();
  raiseWithDefaultAction(signalNumber);
}

bool handled(int signalNumber) { return signalKind(signalNumber) != SignalKind::Other; }

}  // namespace

TemporaryFileSignals::TemporaryFileSignals() {
  struct sigaction action {};
  action.sa_handler = removeFilesThenEnd;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
    if (handled(signalNumber)) {
      sigaddset(&action.sa_mask, signalNumber);
    }
  }
  for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
    if (!handled(signalNumber) || sigaction(signalNumber, nullptr, &previous_[signalNumber]) != 0 ||
        previous_[signalNumber].sa_handler == SIG_IGN) {
      continue;
    }
    changed_[signalNumber] = sigaction(signalNumber, &action, nullptr) == 0;
  }
}

TemporaryFileSignals::~TemporaryFileSignals() {
  for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
    if (changed_[signalNumber]) {
      sigaction(signalNumber, &previous_[signalNumber], nullptr);
    }
  }
}

}  // namespace rozudida::platform
