// Making a validated policy the policy in force: file-access.json is
// written first and only then does the live state change.
#pragma once

#include <functional>

#include "core/access/access_runtime.h"
#include "core/base/result.h"

namespace qv::access {

// Under the save mutex, the request gate (exclusively, so running agent
// requests finish first and new ones wait) and `state`: writes the record
// (keeping a copy of a stored file that does not read), then installs the
// policy, settles `preserve_legacy_read_only` (kept once set; otherwise
// the caller's flag, only for the first policy), clears the start-up
// warnings and the deny-all flag, replaces the generation and cancels the
// index jobs; when the search roots changed it also drops the queued index
// jobs and sets a working index state back to waiting.
// `invalidate_approvals` (the exec runtime's re-check of approvals) runs
// after `state` and the gate are released, since it reads the new policy.
// The error is the localized "Saving the file authorization failed; the
// original authorization is still valid"; file and live state are then
// unchanged.
Status save_access_settings_blocking(const stores::AccessPolicy& policy, AccessRuntime& runtime, bool legacy_read_only,
                                     const std::function<void()>& invalidate_approvals);

}  // namespace qv::access
