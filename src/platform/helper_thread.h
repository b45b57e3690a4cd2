// Threads that help the caller's thread with its work: the sort's workers, the flusher. Each
// starts with every signal blocked but those an instruction raises, so that a signal sent to the
// process reaches the threads that were there before it (the caller's), as in a run on one thread.
// Defined by the host.
#pragma once

#include <thread>

namespace rozudida::platform {

class HelperThread {
 public:
  // A thread's function; what it returns is not used.
  using Main = void* (*)(void* argument);

  // Starts main(argument) on a new thread; false when the host refuses one (nothing started).
  // Never an exception, and no memory of the program's heap.
  bool start(Main main, void* argument) noexcept;
  // Waits for the thread to end. Once, after a start() that returned true.
  void join() noexcept;

 private:
  std::thread::native_handle_type handle_{};  // set by a successful start()
};

}  // namespace rozudida::platform
