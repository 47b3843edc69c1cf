// The one way the exec runtime writes audit entries: submissions, job
// ends, decisions, expiries, grants and desktop aborts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::exec {

class ExecRuntime;

// Builds the entry (method POST, authed, path "cwd :: summary" or the bare
// summary, error "denied" for 403) and hands it to the runtime's audit sink;
// nothing without a sink. Never takes the runtime lock: call it after
// releasing that lock.
void record_exec_audit(ExecRuntime& runtime, std::string_view client, std::string_view endpoint,
                       std::string_view root, std::string_view cwd, std::string_view summary, std::uint16_t code,
                       std::string_view token_id, std::string_view token_label, std::optional<std::string> actor,
                       std::optional<std::string> error = std::nullopt);

// The error of an audit entry by its code when the caller names none:
// "denied" for 403, "approval_expired" for 408.
std::optional<std::string> exec_audit_error_for_code(std::uint16_t code);

}  // namespace qv::exec
