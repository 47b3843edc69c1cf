// Whether a request may touch a file or folder. The agent surface checks
// the bearer token, its scopes and folder keys, then the access policy and
// the path guard; the legacy surface checks the legacy roots view, the
// protected lists and the policy's reach. Both fail closed: without an
// access runtime (nullptr) the agent surface refuses every request and
// the legacy surface finds no runtime to consult only for the policy test.
//
// Refusal answers: 401 "unauthorized" (no or unknown credential, before
// any path is looked at); on the agent surface 400 "root is required" for
// an empty root; 403 "file access denied" for "unknown root" (with a
// message that says so and where the roots are listed), "protected path",
// "operation is not authorized" and "reparse points are not authorized"
// (the reason is not shown); 503 with "network folder is
// currently offline or unreachable" (root and path are recorded); 400 with
// the guard's text for a malformed path. A write or folder creation
// where something runs later as the user (the access runtime's
// `runs_later` table) is 403 "file access denied" with a message naming
// what runs there, on both surfaces. Nothing here changes state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/access/access_runtime.h"
#include "core/stores/bridge_config.h"

namespace qv::access {

struct FileAccessRefusal {
  int status = 403;
  std::string error;           // the answer's "error" text
  bool record_target = false;  // the request's root and path go with the answer
  std::string message;         // the answer's "message", what to do about it; empty: none
};

// 403 "file access denied".
FileAccessRefusal file_access_denied();

// The agent surface's answer to a refusal of the token gate or the path
// guard.
FileAccessRefusal refusal_for_path_error(files::PathRefusal error);

using FileAuthorization = std::expected<files::ResolvedTarget, FileAccessRefusal>;

// The agent surface, for the caller's token record (none: 401).
FileAuthorization authorize_agent_file_operation(const AccessRuntime* runtime, const stores::AgentTokenRecord* token,
                                                 std::string_view root, std::string_view path, files::FileOperation op);

// The legacy surface over `view` (current_file_access_view: its roots and
// read_only). A write while read_only is refused first.
FileAuthorization authorize_legacy_file_operation(const AccessRuntime* runtime, const stores::BridgeConfig& view,
                                                  std::string_view root, std::string_view path, files::FileOperation op);

// The legacy check of a resolved target; also used for each folder a
// legacy listing returns. False without an access runtime.
bool check_legacy_target(const AccessRuntime* runtime, const std::filesystem::path& canonical_target, bool writes);

// The token gate (scope, path length, the token's folder keys), then
// authorize_path.
files::PathResult<files::ResolvedTarget> normalize_request_path(const AccessRuntime& runtime, const stores::AgentTokenRecord& token,
                                                  files::FileOperation op, std::string_view root, std::string_view path);

// The policy decision and the path guard, under the `state` read lock.
files::PathResult<files::ResolvedTarget> authorize_path(const AccessRuntime& runtime, files::FileOperation op, std::string_view root,
                                          std::string_view path);

struct ExecCwd {
  files::ResolvedTarget target;
  bool under_write_protected = false;  // at or below a write-protected entry
};

struct ExecCwdError {
  int kind = 2;  // 1: bad request, 2: refused
  std::string message;
};

// The working folder of a command: an existing local folder, not a drive
// root, that the token may read and write (a folder refused for writing
// only because it is write-protected stays usable and is flagged).
std::expected<ExecCwd, ExecCwdError> authorize_exec_cwd(const AccessRuntime& runtime, const stores::AgentTokenRecord& token,
                                                        std::string_view root, std::string_view path);

}  // namespace qv::access
