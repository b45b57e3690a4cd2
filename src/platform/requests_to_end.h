// Requests to end the process (on Linux the signals whose default action ends it: SIGINT, SIGTERM,
// SIGHUP, ...), for a program that finishes what it has begun before it ends by one: a change of a
// file in place that a signal must not cut in two, or its own end with its line and status. The
// host defines these.
#pragma once

namespace rozudida::platform {

// From here to the process's end the calling thread leaves every request to end pending, a
// second one too, so that what the program does next comes first; endBySignal() then delivers
// the signal it ends by. For the main thread, whose handlers (if any) would otherwise take them:
// every other thread of the program blocks them for its whole life.
void holdRequestsToEnd();

// The request to end that waits while held (the lowest signal number when several do), 0 when
// none does.
int pendingRequestToEnd();

// Ends the process by `signalNumber` with its default action, as if it had never been caught, so
// the parent learns the signal (a shell reports 128+n). Should the signal not end the process, it
// exits with status 128+n.
[[noreturn]] void endBySignal(int signalNumber);

}  // namespace rozudida::platform
