/*
 * Sorts signals into requests to end, faults and the rest, and lets a thread block the requests,
 * look for a pending one and end the process by it. Blocking and looking share one classification,
 * so they cover the same signals.
 */
#include "platform/requests_to_end.h"

#include <signal.h>
#include <unistd.h>

#include "host/default_signal_action.h"
#include "host/signal_kinds.h"

namespace rozudida::platform {

SignalKind signalKind(int signalNumber) {
  switch (signalNumber) {
    case SIGINT:
    case SIGTERM:
    case SIGHUP:
    case SIGUSR1:
    case SIGUSR2:
    case SIGALRM:
    case SIGVTALRM:
    case SIGPROF:
    case SIGXCPU:  // the soft CPU limit; the kernel sends it again each second until the hard one
    case SIGIO:
#ifdef SIGPWR
    case SIGPWR:
#endif
#ifdef SIGSTKFLT
    case SIGSTKFLT:
#endif
      return SignalKind::RequestToEnd;
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGTRAP:
    case SIGSYS:
    case SIGABRT:
    case SIGQUIT: return SignalKind::Fault;
    default: break;
  }
  // glibc computes SIGRTMIN and SIGRTMAX at run time, so they cannot be case labels.
  if (signalNumber >= SIGRTMIN && signalNumber <= SIGRTMAX) {
    return SignalKind::RequestToEnd;  // default action: end the process
  }
  return SignalKind::Other;
}

namespace {

sigset_t requestsToEnd() {
  sigset_t requests;
  sigemptyset(&requests);
  for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
    if (signalKind(signalNumber) == SignalKind::RequestToEnd) {
      sigaddset(&requests, signalNumber);
    }
  }
  return requests;
}

}  // namespace

void holdRequestsToEnd() {
  const sigset_t requests = requestsToEnd();
  // Changes only the calling thread's mask; threads it creates afterwards inherit it.
  pthread_sigmask(SIG_BLOCK, &requests, nullptr);
}

int pendingRequestToEnd() {
  sigset_t pending;
  if (sigpending(&pending) != 0) {
    return 0;
  }
  for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
    // The lowest number wins and stays pending: with SIGHUP (1) and SIGTERM (15) waiting, the
    // result is 1.
    if (signalKind(signalNumber) == SignalKind::RequestToEnd && sigismember(&pending, signalNumber) == 1) {
      return signalNumber;
    }
  }
  return 0;
}

void endBySignal(int signalNumber) {
  // Pending if this thread blocks it, delivered once unblocked.
  raiseWithDefaultAction(signalNumber);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signalNumber);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  // Reached only if the signal did not end the process; SIGTERM (15) then gives status 143.
  _exit(128 + signalNumber);
}

}  // namespace rozudida::platform
