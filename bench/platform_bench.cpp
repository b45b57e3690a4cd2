// Per-record costs of the terminal side of the platform: what one panel refresh pays for the
// keyboard poll, the display update and the two memory figures. Each figure is the mean over the
// loop, so it includes the occasional due path (a drain every few ms, a frame every 33 ms).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "host/host_memory_figures.h"
#include "host/script_keyboard.h"
#include "host/terminal_display.h"
#include "host/terminal_keyboard.h"
#include "host/terminal_mode.h"
#include "platform/screen.h"
#include "platform/terminal_renderer.h"

namespace {

using namespace rozudida::platform;

// A pseudo-terminal whose slave side stands in for the operator's terminal.
struct PtyPair {
  PtyPair() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~PtyPair() {
    close(slave);
    close(master);
  }
  int master = -1;
  int slave = -1;
};

void BM_TerminalKeyboardPoll(benchmark::State& state) {
  PtyPair pty;
  TerminalMode mode(pty.slave);
  TerminalKeyboard keyboard(pty.slave);
  for (auto _ : state) {
    benchmark::DoNotOptimize(keyboard.pollKey());
  }
}
BENCHMARK(BM_TerminalKeyboardPoll);

void BM_ScriptKeyboardPollAnswerWaiting(benchmark::State& state) {
  int fds[2];
  if (pipe(fds) != 0 || write(fds[1], "Y", 1) != 1) {
    state.SkipWithError("pipe");
    return;
  }
  ScriptKeyboard keyboard(fds[0]);
  for (auto _ : state) {
    benchmark::DoNotOptimize(keyboard.pollKey());
  }
  close(fds[0]);
  close(fds[1]);
}
BENCHMARK(BM_ScriptKeyboardPollAnswerWaiting);

void BM_ScriptKeyboardPollNothingWaiting(benchmark::State& state) {
  int fds[2];
  if (pipe(fds) != 0) {
    state.SkipWithError("pipe");
    return;
  }
  ScriptKeyboard keyboard(fds[0]);
  for (auto _ : state) {
    benchmark::DoNotOptimize(keyboard.pollKey());
  }
  close(fds[0]);
  close(fds[1]);
}
BENCHMARK(BM_ScriptKeyboardPollNothingWaiting);

// Display::update() once per record: mostly the not-due path; every 33 ms a frame, which here
// finds nothing changed (the cost of a changed field is the next benchmark).
void BM_DisplayUpdate(benchmark::State& state) {
  const int sink = open("/dev/null", O_WRONLY);
  TerminalDisplay display(sink);
  display.begin();
  Screen screen;
  display.flush(screen);
  for (auto _ : state) {
    display.update(screen);
  }
  close(sink);
}
BENCHMARK(BM_DisplayUpdate);

// One due frame: render the cells of a changed panel field.
void BM_RenderOneChangedField(benchmark::State& state) {
  TerminalRenderer renderer;
  Screen screen;
  std::string out;
  renderer.render(screen, out);
  int64_t record = 0;
  for (auto _ : state) {
    screen.writeText(13, 38, std::to_string(++record), 0x1E);
    out.clear();
    renderer.render(screen, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_RenderOneChangedField);

void BM_FreeStoreBytes(benchmark::State& state) {
  HostMemoryFigures figures;
  for (auto _ : state) {
    benchmark::DoNotOptimize(figures.freeStoreBytes());
  }
}
BENCHMARK(BM_FreeStoreBytes);

void BM_UnusedStackBytes(benchmark::State& state) {
  HostMemoryFigures figures;
  for (auto _ : state) {
    benchmark::DoNotOptimize(figures.unusedStackBytes());
  }
}
BENCHMARK(BM_UnusedStackBytes);

// Without sampling: the cost of one heap read and one look below the stack mark.
void BM_MemoryFiguresUnsampled(benchmark::State& state) {
  HostMemoryFigures::Options options;
  options.sampleMillis = 0;
  HostMemoryFigures figures(options);
  for (auto _ : state) {
    benchmark::DoNotOptimize(figures.freeStoreBytes());
    benchmark::DoNotOptimize(figures.unusedStackBytes());
  }
}
BENCHMARK(BM_MemoryFiguresUnsampled);

}  // namespace
