// Ending the process by a signal as if no handler had been installed.
#pragma once

#include <signal.h>

namespace rozudida::platform {

// Gives `signalNumber` its default action again and raises it. Async-signal-safe (sigaction and
// raise only), for handlers that cannot go on. Where the signal is blocked (in its own handler,
// until the handler returns) it is delivered once unblocked; a fault raised by an instruction
// also comes again when the instruction is retried.
inline void raiseWithDefaultAction(int signalNumber) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signalNumber, &fallback, nullptr);
  raise(signalNumber);
}

}  // namespace rozudida::platform
