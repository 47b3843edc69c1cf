// The refusal of every operation that would change real scheduled tasks,
// tunnels or autostart entries outside the production run profile, whose
// adapters are simulated.
#pragma once

#include <string>

namespace qv::service::tunnel {

// "Development mode uses simulated adapters; changing production tasks,
// tunnels, and autostart entries is forbidden".
std::string development_mode_refusal();

}  // namespace qv::service::tunnel
