// The display name under which the connecting Velk application shows
// itself, stored on the agent token that authorized it (`velk_name`, with
// the name it replaced in `previous_velk_name`).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/access/access_runtime.h"

namespace qv::access {

// At most 5 identity updates per token in a 60-second window.
inline constexpr std::uint32_t kIdentityUpdatesPerWindow = 5;
inline constexpr std::chrono::seconds kIdentityUpdateWindow{60};

struct VelkIdentityChange {
  std::string name;                    // as stored (trimmed)
  std::optional<std::string> previous;  // the stored name before this call
  bool changed = false;
};

enum class VelkIdentityFailure { throttled, missing_token, save_failed };
// The invalid-name failure carries the validation's localized text.
struct InvalidVelkName {
  std::string message;
};

using VelkIdentityResult = std::variant<VelkIdentityChange, InvalidVelkName, VelkIdentityFailure>;

// Validates the name, counts the call in the token's window (every call
// with a valid name counts, refused or not), then, holding `request_gate`,
// `token_write_lock` and the token list's write lock, changes a copy of
// the list, saves it and installs it only after the save succeeded. The
// same name again changes and saves nothing. A failed save leaves memory
// and the file as they were.
VelkIdentityResult update_velk_identity(AccessRuntime& runtime, std::string_view token_id,
                                        std::string_view name);

}  // namespace qv::access
