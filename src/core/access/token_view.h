// The view of one agent token that the window and the approval console
// show: its record with the roots it can really use for each operation.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/access/access_runtime.h"
#include "core/base/strict_json.h"

namespace qv::access {

struct AgentTokenView {
  std::string id;
  std::optional<std::string> velk_name;
  std::optional<std::string> previous_velk_name;
  std::optional<std::string> velk_name_updated_at;
  std::string note;
  std::string token_hint;
  bool enabled = false;
  stores::AgentTokenScopes scopes;
  std::optional<std::vector<std::string>> roots;
  std::string created_at;
  std::optional<std::string> last_used_at;
  bool effective_search = false;
  bool effective_read = false;
  bool effective_write = false;
  bool effective_exec = false;
  std::vector<std::string> effective_roots;
  bool has_effective_grant = false;
  bool has_pending_secret = false;
};

// The view of `token` (the caller holds `state`); `exec_offered` tells
// whether command execution is switched on and usable.
AgentTokenView build_agent_token_view(AccessRuntime& runtime, const stores::AccessPolicy* policy,
                                      const stores::AgentTokenRecord& token, bool exec_offered);

// The view's JSON object, keys in field order; absent texts as null.
json::Value agent_token_view_to_json(const AgentTokenView& view);

}  // namespace qv::access
