// The roots that are actually usable: for one operation under the policy,
// for all operations, for one token; whether a token can run commands;
// whether any token can reach anything; the token-store fingerprint; and
// the view of one token that the window shows.
//
// Root maps are rebuilt for every question (they may canonicalize folders
// on disk). The functions that take the runtime alone take its `state`
// read lock for the whole computation; those that take a policy and a
// token expect the caller to hold it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/access/access_runtime.h"
#include "core/base/strict_json.h"

namespace qv::access {

// The policy's roots for `op` (drive roots only for an all_local mode),
// without the folders that lie in the read-protected list.
std::optional<files::RootMap> authorized_roots_for_operation(const AccessRuntime& runtime, files::FileOperation op);

// The maps of read, search and write merged; an alias keeps the folder of
// the earliest operation. Never none.
files::RootMap collect_authorized_roots(const AccessRuntime& runtime);

// The roots one token may use for `op`: none without the scope, without a
// base map or when nothing usable remains. A token key "alias/sub" maps to
// the authorized sub-folder; a key "alias" to the root folder; without
// keys, every usable root of the base map.
std::optional<files::RootMap> effective_token_roots(const AccessRuntime& runtime, const stores::AccessPolicy& policy,
                                             const stores::AgentTokenRecord& token, files::FileOperation op);
// The same under the read lock; none without a policy.
std::optional<files::RootMap> read_effective_token_roots(const AccessRuntime& runtime, const stores::AgentTokenRecord& token,
                                                  files::FileOperation op);

// Whether some local folder is both a write root and the same read root
// of the token (network folders never host commands).
bool has_exec_workspace(const AccessRuntime& runtime, const stores::AgentTokenRecord& token);

// Whether some enabled token reaches something for search, read or write.
bool has_usable_agent_token(const AccessRuntime& runtime);

// "{store_counter}:{tokens}:{enabled tokens}", none without tokens.
std::optional<std::string> token_store_fingerprint(const AccessRuntime& runtime);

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
