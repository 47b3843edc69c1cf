// The current file-access view: the live configuration with its roots and
// read_only narrowed by the access policy, for the parts of the system
// that still speak in terms of config.json (the legacy surface, the legacy
// health answer, the window's configuration page, the status snapshot).
// Computed on every call; nothing is cached.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/stores/access_settings.h"
#include "core/stores/bridge_config.h"

namespace qv::api {

struct ApiState;

// Takes the configuration lock, then the policy lock, one after the other
// (never both), so a change between them yields a view that mixes the two
// states; the next call sees both. Cannot fail.
BridgeConfig current_file_access_view(ApiState& state);

// Whether the policy allows `op` for at least one alias of `roots`.
bool any_root_allows(const std::map<std::string, std::string>& roots, const AccessPolicy& policy,
                     FileOperation op);

// Both canonicalized (a missing tail through its longest existing
// ancestor) and equal component by component; false when either fails.
bool same_canonical_path(const std::filesystem::path& a, const std::filesystem::path& b);

nlohmann::json json_string_array(const std::vector<std::string>& texts);

}  // namespace qv::api
