#include "driver/run_context.h"

namespace rozudida::driver {

void closeIndex(RunContext& run) { run.state.indexOpen = false; }

}  // namespace rozudida::driver
