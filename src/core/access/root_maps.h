// The roots that are actually usable: for one operation under the policy,
// for all operations, for one token; whether a token can run commands;
// whether any token can reach anything; and the token-store fingerprint.
//
// Root maps are rebuilt for every question (they may canonicalize folders
// on disk). The functions that take the runtime alone take its `state`
// read lock for the whole computation; those that take a policy and a
// token expect the caller to hold it.
#pragma once

#include <optional>
#include <string>

#include "core/access/access_runtime.h"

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
// (network folders never host commands): of two maps, or of the token.
bool shares_local_workspace(const std::optional<files::RootMap>& read, const std::optional<files::RootMap>& write);
bool has_exec_workspace(const AccessRuntime& runtime, const stores::AgentTokenRecord& token);

// Whether some enabled token reaches something for search, read or write.
bool has_usable_agent_token(const AccessRuntime& runtime);

// "{store_counter}:{tokens}:{enabled tokens}", none without tokens.
std::optional<std::string> token_store_fingerprint(const AccessRuntime& runtime);

}  // namespace qv::access
