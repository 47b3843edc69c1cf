#include "app/snapshot/json_forms.h"

#include <set>

#include "core/base/language.h"
#include "core/console/presence.h"

namespace qv::app {

namespace {

ojson opt(const std::optional<std::string>& v) { return v ? ojson(*v) : ojson(nullptr); }

}  // namespace

ojson session_approval_json(const exec::SessionApproval& s) {
  ojson o = ojson::object();
  o["token_id"] = s.token_id;
  o["token_label"] = s.token_label;
  o["workspace_path"] = s.workspace_path;
  o["expires_at_ms"] = s.expires_at_ms;
  o["expired"] = false;
  return o;
}

ojson expired_session_json(const exec::ExpiredSessionEntry& s) {
  ojson o = ojson::object();
  o["token_id"] = s.token_id;
  o["token_label"] = s.token_label;
  o["workspace_path"] = s.workspace_path;
  o["expires_at_ms"] = s.expires_at_ms;
  o["expired"] = s.expired;
  return o;
}

ojson timed_grant_json(const exec::TimedGrant& g, const exec::ExecRuntimeState& state) {
  ojson items = ojson::array();
  std::uint64_t running = 0;
  std::optional<std::string> preview;
  for (const auto& [id, job] : state.jobs) {
    if (job.token_id != g.token_id || job.status != exec::ExecJobStatus::running) continue;
    ++running;
    if (!preview) preview = job.command;
    ojson item = ojson::object();
    item["job_id"] = job.job_id;
    item["command"] = job.command;
    item["workspace_path"] = job.workspace_path;
    item["started_at_ms"] = job.started_ms;
    items.push_back(std::move(item));
  }
  std::uint64_t sessions = 0;
  for (const auto& s : state.sessions)
    if (s.token_id == g.token_id) ++sessions;
  ojson o = ojson::object();
  o["grant_id"] = g.grant_id;
  o["token_id"] = g.token_id;
  o["token_label"] = g.token_label;
  o["tier"] = g.tier == exec::TimedGrantTier::full ? "full" : "sandbox";
  o["duration_sec"] = g.duration_sec;
  o["created_at"] = g.created_at;
  o["expires_at_ms"] = g.expires_at_ms;
  o["granted_by"] = g.granted_by;
  o["running_jobs"] = running;
  o["running_preview"] = opt(preview);
  o["running_job_items"] = std::move(items);
  o["active_sessions"] = sessions;
  return o;
}

ojson bridge_config_json(const stores::BridgeConfig& c) {
  ojson o = ojson::object();
  o["port"] = c.port;
  o["exec_concurrency_limit"] = c.exec_concurrency_limit;
  if (c.exec_memory_limit_mb) o["exec_memory_limit_mb"] = *c.exec_memory_limit_mb;
  o["read_only"] = c.read_only;
  o["roots"] = ojson::object();
  for (const auto& [alias, folder] : c.roots) o["roots"][alias] = folder;
  return o;
}

ojson desktop_state_json(const stores::DesktopState& d) {
  ojson o = ojson::object();
  o["schema_version"] = d.schema_version;
  o["desired_enabled"] = d.desired_enabled;
  ojson provider = ojson::object();
  provider["kind"] = std::string(stores::tunnel_provider_name(d.provider.kind));
  provider["tunnel_id"] = d.provider.tunnel_id;
  provider["hostname"] = d.provider.hostname;
  provider["https_port"] = d.provider.https_port;
  o["provider"] = std::move(provider);
  if (d.saved_cloudflare) {
    ojson saved = ojson::object();
    saved["tunnel_id"] = d.saved_cloudflare->tunnel_id;
    saved["hostname"] = d.saved_cloudflare->hostname;
    o["saved_cloudflare"] = std::move(saved);
  }
  o["start_minimized"] = d.start_minimized;
  o["close_to_tray"] = d.close_to_tray;
  o["update_notifications_enabled"] = d.update_notifications_enabled;
  o["language"] = std::string(language_json(d.language));
  o["device_name"] = d.device_name;
  if (d.device_name_update) {
    ojson u = ojson::object();
    u["id"] = d.device_name_update->id;
    u["pending"] = d.device_name_update->pending;
    o["device_name_update"] = std::move(u);
  } else {
    o["device_name_update"] = nullptr;
  }
  o["exec_enabled"] = d.exec_enabled;
  o["remote_approval_enabled"] = d.remote_approval_enabled;
  o["remote_approval_mode"] = std::string(stores::remote_approval_mode_name(d.remote_approval_mode));
  o["legacy_api_enabled"] = d.legacy_api_enabled;
  o["permission_mode"] = d.permission_mode;
  o["capabilities"] = d.capabilities;
  o["agent_token_ref"] = opt(d.agent_token_ref);
  return o;
}

ojson search_index_status_json(access::IndexClearState state, std::optional<std::uint64_t> bytes) {
  ojson o = ojson::object();
  o["state"] = std::string(access::index_clear_state_name(state));
  o["bytes"] = bytes ? ojson(*bytes) : ojson(nullptr);
  return o;
}

ojson remote_approval_status_json(console::RemoteApprovalRuntime& rt) {
  const auto now = console::ApprovalClock::now();
  ojson o = ojson::object();
  o["enabled"] = rt.enabled.load();
  o["mode"] = std::string(stores::remote_approval_mode_name(rt.current_mode()));
  std::vector<stores::RemoteApprovalDeviceRecord> devices;
  {
    ReaderLock lock(rt.store_mutex);
    o["has_pin"] = rt.store.pin.has_value();
    devices = rt.store.devices;
  }
  {
    MutexLock lock(rt.lockout_mutex);
    const auto& pin = rt.lockouts.pin;
    o["pin_locked_until_ms"] = pin.locked_until && *pin.locked_until > now && pin.pin_locked_until_ms
                                   ? ojson(*pin.pin_locked_until_ms)
                                   : ojson(nullptr);
  }
  const std::set<std::string> online = console::collect_active_console_clients(rt, now);
  std::uint64_t active = 0;
  ojson list = ojson::array();
  for (const auto& d : devices) {
    const bool is_online = online.contains(d.id);
    if (is_online) ++active;
    ojson dev = ojson::object();
    dev["id"] = d.id;
    dev["label"] = d.label;
    dev["platform"] = d.platform;
    dev["note"] = d.note;
    dev["icon"] = opt(d.icon);
    dev["created_at"] = d.created_at;
    dev["last_seen_at"] = opt(d.last_seen_at);
    dev["online"] = is_online;
    list.push_back(std::move(dev));
  }
  o["active_clients"] = active;
  o["devices"] = std::move(list);
  {
    MutexLock lock(rt.pairing_mutex);
    if (rt.pairing && rt.pairing->expires > now) {
      ojson p = ojson::object();
      p["label"] = rt.pairing->label;
      p["created_at"] = rt.pairing->created_at;
      p["expires_at_ms"] = rt.pairing->expires_at_ms;
      o["pending_pairing"] = std::move(p);
    } else {
      o["pending_pairing"] = nullptr;
    }
  }
  return o;
}

}  // namespace qv::app
