/*
 * Starts and joins a thread through pthreads, with a ThreadSignalMask held across its creation.
 */
#include "platform/helper_thread.h"

#include <pthread.h>

#include <type_traits>

#include "host/thread_signal_mask.h"

namespace rozudida::platform {

static_assert(std::is_same_v<std::thread::native_handle_type, pthread_t>,
              "the host's threads are the standard library's native ones");

bool HelperThread::start(Main main, void* argument) noexcept {
  // Threads started while the mask is held inherit it.
  const ThreadSignalMask mask;
  return pthread_create(&handle_, nullptr, main, argument) == 0;
}

// Call it once, after a start() that returned true: a second join of handle_ is undefined.
void HelperThread::join() noexcept { pthread_join(handle_, nullptr); }

}  // namespace rozudida::platform
