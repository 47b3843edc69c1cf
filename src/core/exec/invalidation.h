// Ending what lost its file access. Session approvals, timed grants and
// live jobs were admitted under the access their token had then; after
// a change of tokens or folder access (and before every decision) those
// that the new access no longer allows are dropped or ended.
#pragma once

#include <string_view>

#include "core/exec/exec_runtime.h"

namespace qv::stores {
struct AgentTokenRecord;
}  // namespace qv::stores

namespace qv::access {
class AccessRuntime;
}  // namespace qv::access

namespace qv::exec {


// The token is enabled, the working folder still passes the exec
// working-folder check, and its key is still `workspace_key`.
bool exec_scope_still_authorized(const access::AccessRuntime& access, std::string_view token_id, std::string_view root,
                                 std::string_view cwd, std::string_view workspace_key);

// The token's exec scope is on and it keeps a folder it may both read and
// write.
bool token_may_run_commands(const access::AccessRuntime& access, const stores::AgentTokenRecord& token);

// Removes the session approvals and timed grants, and ends the waiting
// (denied) and running (cancelled) jobs, that lost their access, with the
// error "file access changed"; removes the ended jobs' pending approvals;
// then announces and audits what it ended. Nothing is fired or written
// when nothing lost access. Call with no access lock held.
void invalidate_approvals_on_access_change(ExecRuntime& runtime);

}  // namespace qv::exec
