#include "app/snapshot/desktop_snapshot.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "service/provider_switch/registry.h"
#include "app/snapshot/json_forms.h"
#include "core/access/access_runtime.h"
#include "core/access/authorize.h"
#include "core/access/root_maps.h"
#include "core/access/token_view.h"
#include "core/api/file_access_view.h"
#include "core/api/stats_view.h"
#include "core/stores/log_store.h"
#include "service/state/service_controller.h"
#include "core/exec/exec_runtime.h"
#include "core/exec/exec_views.h"
#include "core/files/components.h"
#include "core/exec/expiry.h"
#include "core/console/approval_runtime.h"
#include "core/search/maintenance.h"
#include "core/base/text.h"
#include "app/base/app_context.h"
#include "platform/env.h"
#include "platform/everything_host.h"
#include "platform/fs.h"
#include "platform/sandbox.h"
#include "platform/unicode.h"
#include "service/tunnel/tool_report.h"

namespace qv::app {

namespace {

using ojson = nlohmann::ordered_json;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

bool is_unc(const std::filesystem::path& p) {
  const std::string s = p.string();
  return s.starts_with("\\\\") || s.starts_with("//");
}

// Some local folder is a write root and the same folder under the same
// alias for reading: commands have somewhere to run.
bool policy_has_exec_workspace(const access::AccessRuntime& access) {
  auto read = access::authorized_roots_for_operation(access, files::FileOperation::read);
  auto write = access::authorized_roots_for_operation(access, files::FileOperation::write);
  if (!read || !write) return false;
  for (const auto& [alias, folder] : *write) {
    if (is_unc(folder)) continue;
    auto it = read->find(alias);
    if (it != read->end() && it->second.lexically_normal() == folder.lexically_normal()) return true;
  }
  return false;
}

// "{last write ns}:{creation ns}:{size}" of the legacy token file.
std::optional<std::string> file_token_version(const std::filesystem::path& token) {
  auto stamp = platform::file_stamp(token);
  if (!stamp || stamp->written_ns < 0) return std::nullopt;
  const std::int64_t created = std::max<std::int64_t>(0, stamp->created_ns.value_or(0));
  return std::to_string(stamp->written_ns) + ":" + std::to_string(created) + ":" + std::to_string(stamp->size);
}

std::optional<std::string> last_log_error(const std::shared_ptr<stores::LogStore>& store) {
  if (!store) return std::nullopt;
  MutexLock lock(store->mutex);
  return store->state.last_error;
}

}  // namespace

bool is_valid_device_name(std::string_view name) {
  if (!is_valid_utf8(name)) return false;
  const std::u32string chars = utf8_decode(name);
  if (chars.empty() || chars.size() > 32 || chars.front() == U' ' || chars.back() == U' ') return false;
  return std::all_of(chars.begin(), chars.end(), [](char32_t c) {
    return c == U' ' || c == U'-' || c == U'_' || platform::is_letter_or_number(c);
  });
}

std::vector<exec::PendingApproval> live_pending_approvals(exec::ExecRuntime& exec) {
  // The expiry pass first: what ran out is ended, audited and announced,
  // never listed.
  return exec::sweep_exec_expiry(exec);
}

namespace {

// What several sections of the record derive from the same state.
struct Basis {
  std::optional<stores::AccessPolicy> policy;
  std::size_t token_count = 0;
  bool agent_ready = false;
  bool exec_flag = false;       // command execution switched on and usable here
  bool exec_available = false;  // ... with a usable token and a workspace
  bool legacy_enabled = false;
  bool legacy_on = false;  // the legacy surface switched on and set up
};

Basis snapshot_basis(service::ServiceController& c) {
  access::AccessRuntime& access = *c.access;
  Basis b;
  b.legacy_enabled = c.api_state->legacy_api_enabled.load();
  b.legacy_on = b.legacy_enabled && c.legacy_ready;
  b.policy = access::policy_snapshot(access);
  b.token_count = access.state.read()->tokens.size();
  b.agent_ready = access::has_usable_agent_token(access);
  b.exec_flag = c.exec && exec::exec_is_available(*c.exec);
  b.exec_available = b.exec_flag && b.agent_ready && policy_has_exec_workspace(access);
  return b;
}

// The run, the set-up and the file access.
void put_setup(ojson& record, service::ServiceController& c, const Basis& b) {
  access::AccessRuntime& access = *c.access;
  const std::optional<std::string> setup_error = c.setup_message.copy();
  bool can_enable = false;
  if (!setup_error) {
    can_enable =
        c.config_loaded || (b.policy && !b.policy->roots.empty() && b.policy->read == stores::AccessMode::folders &&
                            b.policy->mode == stores::FolderScope::folders);
  }
  record["run_id"] = c.instance_id;
  record["profile"] = c.home.production() ? "production" : "development";
  record["initialized"] = c.legacy_ready;
  record["connection_configured"] = b.legacy_on || b.token_count > 0;
  record["access_configured"] = b.legacy_on || b.policy.has_value();
  record["file_access"] = b.policy ? ojson(stores::access_policy_to_json(*b.policy)) : ojson(nullptr);
  record["missing_roots"] = access::missing_root_folders(access);
  record["legacy_api_enabled"] = b.legacy_enabled;
  record["legacy_api_can_enable"] = can_enable;
  record["fresh_setup"] = c.fresh_install && !c.legacy_ready && !b.policy;
  record["setup_error"] = setup_error ? ojson(*setup_error) : ojson(nullptr);
  record["file_access_warnings"] = access::clone_startup_warnings(access);
  auto token_version = b.legacy_on ? file_token_version(c.api_state->token_path) : std::nullopt;
  record["file_token_version"] = token_version ? ojson(*token_version) : ojson(nullptr);
  record["home"] = utf8_lossy(c.home.data_dir.string());
  record["config"] = bridge_config_json(api::current_file_access_view(*c.api_state));
}

// Which back end file search has and why: the Everything engine found
// beside the program at start-up (its private instances, and in the
// production profile the user's own running Everything too; the built-in
// index answers what it cannot), or the built-in index alone, with the
// reason the engine is not used and where it was looked for.
ojson search_backend_json(const access::AccessRuntime& access) {
  const access::EverythingEngine& engine = access.everything_engine;
  const bool found = access.everything_dir.has_value();
  const std::optional<std::filesystem::path>& folder = found ? access.everything_dir : engine.folder;
  ojson out = ojson::object();
  out["backend"] = found ? "everything" : "built_in";
  out["reason"] = access::everything_lookup_name(found ? access::EverythingLookup::found : engine.outcome);
  out["engine_folder"] = folder ? ojson(files::path_to_display(*folder)) : ojson(nullptr);
  out["engine_file"] = !found && !engine.file.empty() ? ojson(engine.file) : ojson(nullptr);
  out["machine_everything"] = found && access.is_production;
  return out;
}

// File search: the Everything engine's system service, the index and the
// back end.
void put_search(ojson& record, service::ServiceController& c) {
  access::AccessRuntime& access = *c.access;
  // The service indexes whole NTFS volumes for the production data folder.
  // The search back ends are prepared again once each time it is seen
  // running after a snapshot that did not see it.
  ojson ntfs = nullptr;
  if (!access.everything_dir) {
    c.everything_refresh_pending.store(false);
  } else if (!access.dev_data_dir && platform::everything_service_running()) {
    ntfs = true;
    if (!c.everything_refresh_pending.exchange(true)) search::schedule_access_refresh(c.access);
  } else {
    ntfs = false;
    c.everything_refresh_pending.store(false);
  }
  record["ntfs_search_service"] = ntfs;
  {
    auto st = access.index_clear_state.read();
    record["index_status"] = search_index_status_json(*st, search::index_files_bytes(access.data_dir));
  }
  record["search_backend"] = search_backend_json(access);
}

// The agent tokens and what Velk may use.
void put_agent(ojson& record, service::ServiceController& c, const Basis& b) {
  access::AccessRuntime& access = *c.access;
  ojson tokens = ojson::array();
  bool exec_tool = false;
  {
    auto st = access.state.read();
    const stores::AccessPolicy* p = st->policy ? &*st->policy : nullptr;
    for (const auto& t : st->tokens) {
      access::AgentTokenView view = access::build_agent_token_view(access, p, t, b.exec_flag);
      exec_tool = exec_tool || view.effective_exec;
      tokens.push_back(access::agent_token_view_to_json(view));
    }
  }
  exec_tool = exec_tool && b.exec_available;
  record["agent_enabled"] = b.token_count > 0;
  record["agent_ready"] = b.agent_ready;
  auto fingerprint = access::token_store_fingerprint(access);
  record["agent_token_version"] = fingerprint ? ojson(*fingerprint) : ojson(nullptr);
  record["agent_tokens"] = std::move(tokens);
  ojson capabilities = ojson::object();
  capabilities["protocol"] = b.agent_ready ? "agent-file-v1" : "reserved";
  capabilities["enabled"] = b.agent_ready;
  ojson tools = ojson::array();
  if (b.agent_ready) {
    for (const char* t : {"roots", "desktop", "search", "list", "read", "write", "mkdir"}) tools.push_back(t);
    if (exec_tool) tools.push_back("exec");
  }
  capabilities["tools"] = std::move(tools);
  record["capabilities"] = std::move(capabilities);
}

// Command execution: the switch, the sandbox, approvals, sessions, timed
// grants and recent runs.
void put_exec(ojson& record, service::ServiceController& c, const Basis& b) {
  ojson pending = ojson::array(), sessions = ojson::array(), grants = ojson::array(), recent = ojson::array();
  if (c.exec) {
    pending = exec::pending_approval_to_json_value(live_pending_approvals(*c.exec));
    const auto now = std::chrono::steady_clock::now();
    auto state = c.exec->lock();
    for (const auto& s : state->sessions)
      if (s.deadline > now) sessions.push_back(session_approval_json(s));
    for (const auto& s : state->expired_sessions) sessions.push_back(expired_session_json(s));
    std::vector<const exec::TimedGrant*> live;
    for (const auto& [token, g] : state->grants)
      if (g.deadline > now) live.push_back(&g);
    std::sort(live.begin(), live.end(), [](const exec::TimedGrant* x, const exec::TimedGrant* y) {
      return std::tie(x->expires_at_ms, x->grant_id) < std::tie(y->expires_at_ms, y->grant_id);
    });
    for (const exec::TimedGrant* g : live) grants.push_back(timed_grant_json(*g, *state));
    recent = exec::recent_exec_to_json_value({state->recent.begin(), state->recent.end()});
  }
  record["exec_supported"] = true;
  record["exec_enabled"] = b.exec_flag;
  record["exec_available"] = b.exec_available;
  record["sandbox_backend"] =
      platform::sandbox_backend_name(c.exec ? c.exec->sandbox_backend() : platform::SandboxBackend::unsupported);
  record["pending_approvals"] = std::move(pending);
  record["exec_sessions"] = std::move(sessions);
  record["timed_grants"] = std::move(grants);
  record["recent_execs"] = std::move(recent);
}

// The connection: a switch request, remote approval, the desktop record,
// the service status, its statistics and tools.
void put_connection(ojson& record, service::ServiceController& c) {
  auto pending_switch = c.switches ? service::provider_switch::tunnel_switch_state(*c.switches) : std::nullopt;
  record["pending_connection_switch"] =
      pending_switch ? service::provider_switch::pending_switch_to_json(*pending_switch) : ojson(nullptr);
  record["remote_approval"] = c.approval ? remote_approval_status_json(*c.approval) : ojson(nullptr);
  record["desktop"] = desktop_state_json(c.desktop_state.copy());
  auto computer = platform::get_env("COMPUTERNAME");
  record["suggested_device_name"] = computer && is_valid_device_name(*computer) ? ojson(*computer) : ojson(nullptr);
  record["status"] = service_status_json(c.status_channel.get());
  nlohmann::json stats = api::api_stats_snapshot(c.api_state->stats);
  stats["file_activity"] = api::api_stats_snapshot(c.api_state->file_stats);
  record["stats"] = ojson::parse(stats.dump());
  record["dependencies"] = service::tunnel::find_tunnel_cli(c);
}

// The version and the log stores.
void put_program(ojson& record, service::ServiceController& c) {
  api::ApiState& api = *c.api_state;
  record["version"] = std::string(kVersionText);
  std::uint64_t log_bytes = 0;
  if (api.audit_log) log_bytes = saturating_add(log_bytes, stores::rotated_log_size(*api.audit_log));
  if (c.runtime_log) log_bytes = saturating_add(log_bytes, stores::rotated_log_size(*c.runtime_log));
  record["log_bytes"] = log_bytes;
  ojson errors = ojson::array();
  for (const auto& store : {api.audit_log, c.runtime_log})
    if (auto e = last_log_error(store)) errors.push_back(*e);
  record["log_errors"] = std::move(errors);
}

}  // namespace

ojson service_status_snapshot(service::ServiceController& c) {
  const Basis basis = snapshot_basis(c);
  ojson parts = ojson::object();
  put_setup(parts, c, basis);
  put_search(parts, c);
  put_agent(parts, c, basis);
  put_exec(parts, c, basis);
  put_connection(parts, c);
  put_program(parts, c);
  // The event carries the keys in the table's order, not the sections'; a
  // key a section puts that the table lacks goes last, where the key test
  // finds it.
  ojson record = ojson::object();
#define QV_SNAPSHOT_KEY(name, source)                                    \
  if (std::string_view(#source) == "service" && parts.contains(#name)) { \
    record[#name] = std::move(parts[#name]);                             \
    parts.erase(#name);                                                  \
  }
#include "app/snapshot/snapshot_keys.inc"
#undef QV_SNAPSHOT_KEY
  for (auto& [key, value] : parts.items()) record[key] = std::move(value);
  return record;
}

Result<nlohmann::json> snapshot_value_tree(const nlohmann::ordered_json& record) {
  try {
    return nlohmann::json::parse(record.dump());
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

}  // namespace qv::app
