// The decisions that depend on the policy alone: which roots a policy
// authorizes for one operation, and whether it can authorize anything.
#pragma once

#include <optional>
#include <string_view>

#include "core/stores/access_settings.h"
#include "core/files/guard.h"

namespace qv::stores {

// False when `alias` is not a key of `roots`; true when the policy has no
// folder grants; else the grant's flag for the operation (false without a
// grant for the alias).
bool policy_allows_root_operation(const AccessPolicy& policy, std::string_view alias, files::FileOperation op);

// The roots the policy authorizes for `op`, by its mode for the operation:
// off -> none; folders -> the `roots` entries whose alias passes
// policy_allows_root_operation (possibly empty); all_local -> none with
// folder scope "folders", else the drive roots (all of them, or those in
// `disks` when the policy names disks) followed by the network roots whose
// alias is not yet a key (a drive wins over a network root of the same
// alias).
std::optional<files::RootMap> filter_root_map(const AccessPolicy& policy, files::FileOperation op, const files::RootMap& drive_roots);

// Whether any operation can reach anything under this policy.
bool policy_can_authorize_anything(const AccessPolicy& policy);

}  // namespace qv::stores
