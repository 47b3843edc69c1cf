#include "core/console/exec_lists.h"

#include "core/exec/exec_runtime.h"
#include "core/exec/exec_views.h"
#include "core/exec/expiry.h"
#include "core/exec/grant_views.h"

namespace qv::console {

// In the order of the state: the expiry pass (which also answers the
// pending approvals, and audits and announces what ran out) first, then
// the grants, sessions and recent runs, each taken after their own pass.
ExecLists console_exec_lists(exec::ExecRuntime& runtime) {
  ExecLists out;
  out.pending_approvals = exec::pending_approval_to_json_value(exec::sweep_exec_expiry(runtime));
  out.timed_grants = exec::timed_grant_list_to_json_value(exec::list_timed_grants(runtime));
  out.sessions = exec::exec_session_to_json_value(exec::list_exec_sessions(runtime));
  out.recent_execs = exec::recent_exec_to_json_value(exec::list_recent_execs(runtime));
  return out;
}

}  // namespace qv::console
