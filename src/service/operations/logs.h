// The window's log operations: clearing (everything, or only the audit
// entries of tokens that no longer exist), the environment record of an
// export with its optional removal of private data, and the export file.
//
// Clearing works under each store's mutex and moves the store's
// `cleared_seq` past every number handed out, so readers built on
// sequence numbers see the gap. An audit file is never written in place:
// the kept lines go to a fresh temporary file beside it, flushed, then
// renamed over it. The export is written the same way, so a failed export
// never destroys the file the user chose.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/access/token_view.h"
#include "core/stores/log_store.h"
#include "core/stores/desktop_state.h"
#include "service/state/service_controller.h"
#include "core/base/result.h"

namespace qv::service::operations {

// ---- clearing ----

enum class ClearScope { all, deleted_velks };
Result<ClearScope> clear_scope_from_text(std::string_view text);

struct TokenIdentities {
  std::set<std::string> ids;
  std::set<std::string> names;  // Velk names, notes and display labels, trimmed
};
TokenIdentities token_identities(const std::vector<access::AgentTokenView>& views);

// True for an entry that names a token (by id first, else by name) that
// is not among `known`; entries naming no token are kept.
bool is_deleted_token_entry(std::string_view line, const TokenIdentities& known);

// Deletes the file and its rotations, then forgets the records.
Status reset_log_store(stores::LogStore& store);
// Audit log, the probe table, runtime log, one after another.
Status clear_all_logs_blocking(stores::LogStore& audit, api::ApiState& api, stores::LogStore& runtime);
// The removed lines and unsaved records.
Result<std::uint64_t> clear_audit_log(stores::LogStore& audit, const TokenIdentities& known);

// The command's blocking body: `removed` (0 for All). The caller tells the
// window ("bridge-log-gap") after every success.
Result<std::uint64_t> clear_logs(ServiceController& controller, ClearScope scope);

// ---- the diagnostic snapshot ----

// What the environment record says of the running program.
struct DiagnosticStatus {
  std::string version;
  std::string install_kind;
  bool production = true;
  stores::TunnelProvider provider = stores::TunnelProvider::tailscale;
  std::uint16_t configured_https_port = 443;
  std::optional<std::uint16_t> effective_https_port;
  std::optional<std::uint16_t> relocated_from;
  std::uint16_t api_port = 0;
  bool api_up = false;
  bool funnel_up = false;
  std::string health;  // "Up", "Degraded", ...
  nlohmann::ordered_json dependencies = nlohmann::ordered_json::object();
  std::string index_state = "unknown";
  bool exec_enabled = false;
  bool remote_approval_enabled = false;
  // Texts that name the user, the machine or a local folder.
  std::vector<std::string> private_values;
};

DiagnosticStatus diagnostic_status(ServiceController& controller, std::string version, std::string install_kind);

// A CSV field: quoted, inner quotes doubled, when it holds a comma, a
// quote, a line feed or a carriage return.
std::string csv_field(std::string_view text);

// The private values worth masking: trimmed of white space and trailing
// separators, longer than 3 bytes, longest first, without repeats.
std::vector<std::string> private_value_candidates(const std::vector<std::string>& values);

// `content` with private data removed when asked, and the environment
// record as the first data row (CSV) or first line (JSON Lines).
std::string build_diagnostic_snapshot(std::string_view format, const DiagnosticStatus& status,
                                      std::string_view content, bool redact_private, std::string_view ts);

// ---- the export ----

inline constexpr std::size_t kExportMaxBytes = 33'554'432;

struct ExportRequest {
  std::string default_name;
  std::string format;  // "csv" or "jsonl"
  std::string content;
  bool redact_private = false;
};

struct PreparedExport {
  std::string file_name;    // the dialog's suggestion
  std::string extension;    // "csv" or "jsonl"
  std::string filter_name;  // "CSV (*.csv)", "JSON Lines (*.jsonl)"
  std::string title;        // "Export logs", localized
  std::string content;      // masked, with the environment record
};

// The suggested name: letters, digits, "-", "." and "_" kept (at most 96),
// the extension added unless it ends in it.
std::string export_file_name(std::string_view default_name, std::string_view extension);

// Checks, masks with both stores' secrets, adds the environment record.
Result<PreparedExport> prepare_log_export(ServiceController& controller, const ExportRequest& request,
                                          const DiagnosticStatus& status);

// Writes `content` to `chosen` (the extension added when it has none)
// through a temporary file beside it; answers the written path's text.
Result<std::string> write_log_export(std::filesystem::path chosen, std::string_view extension,
                                     std::string_view content);

}  // namespace qv::service::operations
