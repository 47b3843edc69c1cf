// The exec runtime's four lists as the console state writes them: pending
// approvals still within their deadline, timed grants, session approvals
// (live, then the expired history) and the recent executions.
#pragma once

#include "core/base/strict_json.h"

namespace qv {
class ExecRuntime;
}

namespace qv::console {

struct ExecLists {
  json::Value pending_approvals = json::Value::array();
  json::Value timed_grants = json::Value::array();
  json::Value sessions = json::Value::array();
  json::Value recent_execs = json::Value::array();
};

ExecLists console_exec_lists(ExecRuntime& runtime);

}  // namespace qv::console
