/*
 * Gathers what the approval, exec and access runtimes and the service facts hold into one JSON
 * document, and builds the status record that document draws on. Each of those sources may be
 * absent, and a default then stands in for its part. Locks are taken in turn, not around the
 * whole, so the result joins readings from slightly different moments. Reading the status also
 * changes the runtime, because expired entries are cleared on the way.
 */
#include "core/console/state.h"

#include <mutex>

#include "core/access/access_runtime.h"
#include "core/access/token_view.h"
#include "core/console/exec_lists.h"
#include "core/console/presence.h"
#include "core/exec/exec_runtime.h"
#include "core/base/text.h"
#include "platform/env.h"

namespace qv::console {

namespace {

std::string_view mode_text(stores::RemoteApprovalMode m) { return stores::remote_approval_mode_name(m); }

// Blanks count as no name: "  Desk " gives "Desk", while "   " falls through to the environment
// variable and then to the fixed name. The environment value is used untrimmed.
std::string host_name_from(std::string_view configured) {
  std::string_view name = trim_white_space(configured);
  if (!name.empty()) return std::string(name);
  if (auto env = platform::get_env("COMPUTERNAME"); env && !env->empty()) return *env;
  return "Quorvane";
}

}  // namespace

// Pairing, lock-out and store locks are held one at a time, and a single `now` serves every expiry
// test.
RemoteApprovalStatus remote_approval_status(RemoteApprovalRuntime& runtime) {
  RemoteApprovalStatus s;
  const auto now = ApprovalClock::now();
  {
    MutexLock lock(runtime.pairing_mutex);
    // An expiry equal to `now` already counts as past, so a code is not shown in its last instant.
    if (runtime.pairing && runtime.pairing->expires <= now) runtime.pairing.reset();
    if (runtime.pairing)
      s.pending_pairing = PairingView{runtime.pairing->label, runtime.pairing->created_at, runtime.pairing->expires_at_ms};
  }
  {
    MutexLock lock(runtime.lockout_mutex);
    auto& l = runtime.lockouts.pin;
    // Assigning a default record resets all of the lock-out's fields, not just the two time
    // stamps.
    if (l.locked_until && *l.locked_until <= now) l = PinLockout{};
    s.pin_locked_until_ms = l.pin_locked_until_ms;
  }
  // Collected before the store lock is taken. The same set gives the total and each device's
  // online flag.
  const auto online = collect_active_console_clients(runtime, now);
  s.active_clients = online.size();
  ReaderLock lock(runtime.store_mutex);
  for (const auto& d : runtime.store.devices) {
    s.devices.push_back(DeviceView{d.id, d.label, d.platform, d.note, d.icon, d.created_at, d.last_seen_at,
                                   online.contains(d.id)});
  }
  s.enabled = runtime.enabled.load();
  s.mode = runtime.current_mode();
  s.has_pin = runtime.store.pin.has_value();
  return s;
}

json::Value build_console_state(const Context& ctx, const std::optional<ConsoleSession>& session) {
  auto exec = ctx.exec();
  auto approval = ctx.approval();
  // Read before the lists are built: a change landing in between leaves `seq` behind the content
  // rather than ahead of it.
  const std::uint64_t seq = exec ? exec->changes().version() : 0;
  std::optional<RemoteApprovalStatus> status;
  if (approval) status = remote_approval_status(*approval);

  std::string host_name = "Quorvane";
  Language language = Language::zh_cn;
  std::string exposure = "local";
  bool exec_enabled = exec && exec::exec_is_available(*exec);
  // The facts callback may be unset or may yield nothing; exposure then stays "local" and
  // `exec_enabled` keeps the runtime's own answer.
  std::optional<ServiceFacts> facts = ctx.service.facts ? ctx.service.facts() : std::nullopt;
  if (facts) {
    host_name = host_name_from(facts->device_name);
    language = facts->language;
    exposure = facts->provider == stores::TunnelProvider::tailscale_serve ? "tailnet" : "public";
    exec_enabled = facts->exec_enabled;
  }
  // Leaves before any gathered value is put in the answer, so a caller without a session learns
  // only that it has none.
  if (!session) return json::Value{{"authenticated", false}};

  ExecLists lists;
  if (exec) lists = console_exec_lists(*exec);
  // Made an array explicitly, so that having no tokens gives [] and not null.
  json::Value tokens = json::Value::array();
  if (auto access = ctx.access()) {
    auto st = access->state.read();
    // Points into the state that `st` guards, so it is valid only while `st` lives, which covers
    // the whole loop.
    const stores::AccessPolicy* policy = st->policy ? &*st->policy : nullptr;
    for (const auto& record : st->tokens) {
      access::AgentTokenView v = access::build_agent_token_view(*access, policy, record, exec_enabled);
      std::string display = v.velk_name && !v.velk_name->empty() ? *v.velk_name
                            : !v.note.empty()                    ? v.note
                                                                 : v.token_hint;
      json::Value t = json::Value::object();
      t["id"] = v.id;
      t["display_name"] = display;
      t["note"] = v.note;
      t["token_hint"] = v.token_hint;
      t["enabled"] = v.enabled;
      t["effective_exec"] = v.effective_exec;
      t["effective_roots"] = v.effective_roots;
      tokens.push_back(std::move(t));
    }
  }

  json::Value o = json::Value::object();
  o["authenticated"] = true;
  o["device"] = json::Value{{"id", session->device_id}, {"label", session->device_label}};
  o["csrf_token"] = session->csrf_token;
  o["host_name"] = host_name;
  o["language"] = language_json(language);
  o["exposure"] = exposure;
  o["exec_enabled"] = exec_enabled;
  o["mode"] = status ? json::Value(mode_text(status->mode)) : json::Value(nullptr);
  o["has_pin"] = status && status->has_pin;
  // Null both when there is no approval runtime and when no PIN lock-out is in force.
  o["pin_locked_until_ms"] =
      status && status->pin_locked_until_ms ? json::Value(*status->pin_locked_until_ms) : json::Value(nullptr);
  o["active_clients"] = status ? status->active_clients : 0;
  o["seq"] = seq;
  o["pending_approvals"] = std::move(lists.pending_approvals);
  o["timed_grants"] = std::move(lists.timed_grants);
  o["sessions"] = std::move(lists.sessions);
  o["tokens"] = std::move(tokens);
  o["recent_execs"] = std::move(lists.recent_execs);
  return o;
}

}  // namespace qv::console
