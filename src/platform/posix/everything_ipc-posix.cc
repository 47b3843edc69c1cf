#include "platform/everything_ipc.h"

namespace qv::platform {

// The engine exists only on Windows; es.exe (or its stand-in) answers.
EverythingBatch everything_ipc_batch(const std::optional<std::string>&, std::string_view, std::uint32_t,
                                     std::uint32_t, std::chrono::steady_clock::time_point,
                                     const std::atomic<bool>*) {
  return {};
}

}  // namespace qv::platform
