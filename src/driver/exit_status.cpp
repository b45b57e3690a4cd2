/*
 * Spells a status for display, the signal base as "128+n", others plainly.
 */
#include "driver/exit_status.h"

namespace rozudida::driver {

std::string exitStatusTag(int status) {
  return status == exit_status::kSignalBase ? std::to_string(status) + "+n" : std::to_string(status);
}

}  // namespace rozudida::driver
