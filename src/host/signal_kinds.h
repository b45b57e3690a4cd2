// The signals whose default action ends the process and that a handler must care for, in one
// list for every set of handlers of the host.
#pragma once

namespace rozudida::platform {

enum class SignalKind {
  Other,         // ignored, stopping, continuing, or uncatchable by default; or a reaction of its own
  RequestToEnd,  // SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, ..., the real-time signals
  Fault,         // SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT, SIGQUIT
};

SignalKind signalKind(int signalNumber);

}  // namespace rozudida::platform
