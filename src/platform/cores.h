// The processor cores this process may run on. Defined by the host.
#pragma once

#include <optional>

namespace rozudida::platform {

// The cores of this process's affinity mask (at least 1), or nullopt when the host cannot tell.
std::optional<int> usableCores();

}  // namespace rozudida::platform
