// Copies through shared mappings of files, made safe against SIGBUS.
//
// A shared mapping raises SIGBUS on an access to a page the file no longer has (another program
// cut the file short) or cannot give (an I/O error, a full disk under a page that was a hole).
// A guarded copy that meets such a fault stops and reports false, and the caller takes another
// way; the process never sees the signal. A SIGBUS from anywhere else still reaches the handler
// that was there before (the terminal's), or the default action.
//
// The guard costs no system call per copy: a SIGBUS handler (installed once, ahead of the one
// there before) finds the copy through a per-thread record and puts private zeros in place of the
// faulting page, so the copy ends normally and reports the fault. That mapping is then no longer
// the file's: its owner gives it up (munmap) before any other use.
#pragma once

#include <cstddef>

namespace rozudida::platform {

// Puts the handler in front of the one installed now, unless it is there already. Call before
// the first guarded copy, and again whenever other code may have installed its own handler since
// (one sigaction() call when nothing is to be done).
void installMappingFaultGuard();

// memcpy(to, from, bytes); false when a page of either side raised SIGBUS, in which case the
// bytes of `to` are undefined and the mapping must be given up.
bool guardedCopy(void* to, const void* from, size_t bytes);

}  // namespace rozudida::platform
