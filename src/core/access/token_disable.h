// Switching one agent token off at once (the approval console's emergency
// disable). It does not touch the exec runtime; the caller purges the
// token's commands afterwards.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace qv::access {

class AccessRuntime;

// The token's label when it was enabled and is now disabled (its Velk name,
// else its note, else its id); none when it was already disabled.
// Localized errors: the token is unknown; the store could not be saved
// (the token then stays enabled).
Result<std::optional<std::string>> disable_agent_token(AccessRuntime& runtime, std::string_view token_id);

}  // namespace qv::access
