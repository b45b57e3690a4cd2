// The files this process made for its own use only and has not yet removed or put in place (the
// sort's work files, its output before it takes its name, the index while it is built under a
// name of its own), on a fixed list that a signal handler
// can walk: a process that dies by a signal it caught removes them first, so that not even a
// second request to end leaves them behind.
//
// The list is the platform layer's one other piece of process-wide state: a handler gets no
// argument of ours. Its slots are fixed, so the handler needs nothing but unlink(2). The list is
// changed with the catchable signals blocked on the changing thread (HostFileSystem does that
// around the call that makes, renames or removes the file), and every other thread of this program
// blocks them for its whole life (thread_signal_mask.h): so a handler never sees a change half
// made.
#pragma once

#include <cstddef>
#include <string_view>

namespace rozudida::platform {

// Files one process may have listed at a time: the sort has at most 32 (its runs, the target of
// a merge, its output) and the index step one, with room to spare.
inline constexpr int kMaxTemporaryFiles = 64;
// Bytes of a listed path, its terminating zero included.
inline constexpr size_t kMaxTemporaryPath = 4096;

// Lists the file at `path` (a host path, as passed to open(2)). False when the list is full or the
// path too long: the caller should then not keep the file.
bool listTemporaryFile(std::string_view path);

// The listed file at `from` now lies at `to`; nothing when `from` is not listed. False when `to`
// is too long to be listed: the file is then no longer listed.
bool relistTemporaryFile(std::string_view from, std::string_view to);

// The file at `path` is no longer this process's to remove (it is gone, or has taken a name of its
// own); nothing when it is not listed.
void unlistTemporaryFile(std::string_view path);

// The paths listed now.
int listedTemporaryFiles();

// Removes every listed file and empties the list. Async-signal-safe: unlink(2) only.
void removeTemporaryFiles();

}  // namespace rozudida::platform
