// The files this process made for its own use only and has not yet removed or put in place (the
// sort's work files, its output before it takes its name, the index while it is built under a
// name of its own), on a fixed list that a signal handler
// can walk: a process that dies by a signal it caught removes them first, so that not even a
// second request to end leaves them behind. One listed file may be marked as complete and due a
// name (the merge, once nothing that must go first stands in the way): the handler puts that one
// on stable storage and renames it, with nothing but async-signal-safe calls (open(2),
// fdatasync(2), rename(2), fsync(2) of its directory, close(2)), and removes it should its flush
// fail. Before the mark the file is removed like the others.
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

// Marks the listed file at `path` as the one a handler renames to `name` (a host path, as passed
// to rename(2)) once flushed, rather than removing it; it takes the place of any file marked before.
// False when `path` is not listed or `name` is too long: nothing is marked then. Unlisting or
// relisting the file ends the mark.
bool placeTemporaryFileOnSignal(std::string_view path, std::string_view name);

// A flush of a file failed in this process (any thread). From then on the marked file is removed,
// never renamed: a flush through a new descriptor no longer reports a failure that one before it
// reported, so the handler's own flush cannot tell that data was lost.
void noteFailedFlush();

// Forgets the failed flushes noted so far. Only for a process that keeps none of the files they
// wrote, and marks a file made after it: a test that follows others in one process.
void forgetFailedFlushes();

// What removeTemporaryFiles() did with the marked file.
enum class MarkedFile { None, Placed, Removed };

// Removes every listed file but the marked one, which it flushes and renames (or removes when the
// flush or the rename fails), and empties the list. Async-signal-safe.
MarkedFile removeTemporaryFiles();

}  // namespace rozudida::platform
