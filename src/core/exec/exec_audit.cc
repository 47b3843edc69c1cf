/*
 * Turns the outcome of an exec request into one audit entry and passes it to the sink installed in
 * the runtime, filling in an error text from the code when the caller gives none.
 */
#include "core/exec/exec_audit.h"

#include "core/stores/log_records.h"
#include "core/exec/exec_runtime.h"
#include "core/base/time.h"

namespace qv::exec {

std::optional<std::string> exec_audit_error_for_code(std::uint16_t code) {
  if (code == 403) return "denied";
  if (code == 408) return "approval_expired";
  return std::nullopt;
}

void record_exec_audit(ExecRuntime& runtime, std::string_view client, std::string_view endpoint,
                       std::string_view root, std::string_view cwd, std::string_view summary, std::uint16_t code,
                       std::string_view token_id, std::string_view token_label, std::optional<std::string> actor,
                       std::optional<std::string> error) {
  // The sink is a shared copy, so it stays alive through the write without a lock being held.
  auto sink = runtime.audit_sink();
  if (!sink) return;
  stores::AuditEntry e;
  e.ts = now_rfc3339_local();
  e.client = std::string(client);
  e.method = "POST";
  e.endpoint = std::string(endpoint);
  e.authed = true;
  e.root = std::string(root);
  e.path = cwd.empty() ? std::string(summary) : std::string(cwd) + " :: " + std::string(summary);
  e.code = code;
  e.token_id = std::string(token_id);
  e.token_name = std::string(token_label);
  e.actor = std::move(actor);
  // A caller's error wins over the code's: 403 with no error gives "denied", 200 with none leaves
  // the field empty.
  e.error = error ? std::move(error) : exec_audit_error_for_code(code);
  sink->write(e);
}

}  // namespace qv::exec
