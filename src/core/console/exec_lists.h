// The exec runtime's four lists as the console state writes them, read
// after the expiry pass (so nothing past its deadline shows as live):
// pending approvals, timed grants, session approvals (live, then the
// expired history) and the recent executions.
#pragma once

#include "core/base/strict_json.h"

namespace qv::exec {
class ExecRuntime;
}  // namespace qv::exec

namespace qv::console {

struct ExecLists {
  json::Value pending_approvals = json::Value::array();
  json::Value timed_grants = json::Value::array();
  json::Value sessions = json::Value::array();
  json::Value recent_execs = json::Value::array();
};

ExecLists console_exec_lists(exec::ExecRuntime& runtime);

}  // namespace qv::console
