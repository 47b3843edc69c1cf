/*
 * Withdraws authority that is already in force: exec session approvals, an agent token, or remote
 * access as a whole. Both request handlers start with the CSRF check and hand back its error as it
 * is; after that they change state, write the audit entry, and build the console state last, so
 * the reply shows the result. Shared state is edited inside a short locked scope, and events,
 * hooks and listeners run once that scope has closed.
 */
#include "core/console/actions.h"

#include <algorithm>

#include "core/access/token_disable.h"
#include "core/console/presence.h"
#include "core/console/session.h"
#include "core/console/state.h"
#include "core/exec/exec_runtime.h"
#include "core/base/language.h"

namespace qv::console {

namespace {

constexpr Message kPurgeWithService{{"Velk 专用令牌已被远程审批台紧急停用",
                                     "The Velk token was emergency-disabled by the remote approval console",
                                     "Velk 専用トークンがリモート承認コンソールから緊急無効化されました",
                                     "Velk 전용 토큰이 원격 승인 콘솔에서 긴급 비활성화되었습니다"}};
constexpr Message kPurgeRemote{{"Velk 专用令牌已被远程紧急停用", "The Velk token was emergency-disabled remotely",
                                "Velk 専用トークンがリモートから緊急無効化されました",
                                "Velk 전용 토큰이 원격으로 긴급 비활성화되었습니다"}};

// A missing key, a value of another type and an empty string all give none, so the caller cannot
// tell them apart.
std::optional<std::string> nonempty_text(const json::Value& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  auto s = it->get<std::string>();
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

// handle_disable_token takes the text without the service, on the path where it purges the exec
// state itself.
std::string console_purge_reason(bool with_service) {
  return localized_text(with_service ? kPurgeWithService : kPurgeRemote);
}

void revoke_all_exec_sessions(exec::ExecRuntime& runtime) {
  {
    // Both lists go under one lock, so no reader sees one cleared and the other still full; the
    // scope ends before the event fires.
    auto state = runtime.lock();
    state->sessions.clear();
    state->expired_sessions.clear();
  }
  exec::fire_exec_event(runtime, exec::ExecEventKind::state_changed);
}

void set_remote_approval_config(RemoteApprovalRuntime& runtime, bool enabled, stores::RemoteApprovalMode mode) {
  // Stored before the switch, so a thread that sees this call turn remote approval on also reads
  // the new mode.
  runtime.set_mode(mode);
  runtime.enabled.store(enabled);
  if (!enabled) {
    {
      MutexLock lock(runtime.pairing_mutex);
      runtime.pairing.reset();
    }
    // The sessions end with the console: a device past its last poll goes
    // now, one with an open poll when that poll answers (it wakes below).
    {
      MutexLock lock(runtime.online_mutex);
      std::erase_if(runtime.online, [](const auto& entry) { return !std::holds_alternative<std::uint64_t>(entry.second); });
    }
    runtime.presence_changes.bump();
  }
  // Runs on switching on and on a mere mode change too, and last, so that whoever the listener
  // wakes finds switch, pairing and presence already updated.
  runtime.notify_changed();
}

http::Response handle_revoke_sessions(const Context& ctx, const http::RequestHead& head, const BodyRead& body) {
  auto checked = check_approval_csrf(ctx, head);
  if (!checked) return std::move(checked.error());
  const auto& session = *checked;
  std::optional<std::string> token_id, workspace;
  if (body) {
    if (const auto object = parse_plain_object(*body)) {
      // A misspelt member would otherwise revoke every session.
      static constexpr std::string_view kMembers[] = {"token_id", "workspace_path"};
      if (auto known = refuse_unknown_members(*object, kMembers); !known) return std::move(known.error());
      token_id = nonempty_text(*object, "token_id");
      workspace = nonempty_text(*object, "workspace_path");
    }
  }
  // With no exec runtime there is nothing to revoke; the request is still audited and answered
  // with 200.
  auto exec = ctx.exec();
  std::string action;
  // Both members together narrow the request to one token in one workspace; any other combination
  // takes the branch for all sessions.
  if (token_id && workspace) {
    action = "revoke_session:" + *token_id;
    if (exec) {
      bool changed = false;
      {
        auto state = exec->lock();
        auto matches = [&](const auto& s) { return s.token_id == *token_id && s.workspace_path == *workspace; };
        changed = std::erase_if(state->sessions, matches) > 0;
        // The erase stands left of || so that it runs even when the first list had a match; with
        // the operands swapped, short-circuiting would leave the expired entries behind.
        changed = std::erase_if(state->expired_sessions, matches) > 0 || changed;
      }
      if (changed) {
        exec::fire_exec_event(*exec, exec::ExecEventKind::state_changed);
        ctx.announce_exec_change();
      }
    }
  } else {
    action = "revoke_all_sessions";
    if (exec) {
      revoke_all_exec_sessions(*exec);
      ctx.announce_exec_change();
    }
  }
  audit_approval_request(ctx, "/approval/api/sessions/revoke", true, action, 200, console_actor(session));
  return approval_json_response(200, json::Value{{"ok", true}, {"state", build_console_state(ctx, session)}});
}

http::Response handle_disable_token(const Context& ctx, const http::RequestHead& head, std::string_view token_id) {
  auto checked = check_approval_csrf(ctx, head);
  if (!checked) return std::move(checked.error());
  const auto& session = *checked;
  const std::string actor = console_actor(session);

  // Three layers: none means that the service did not answer, an error carries its text, and a
  // bool tells whether the token changed.
  std::optional<Result<bool>> outcome;
  if (ctx.service.disable_token) outcome = ctx.service.disable_token(token_id, actor);
  // Fallback without the service: the token is disabled directly through the access runtime.
  if (!outcome) {
    auto access = ctx.access();
    if (!access) return approval_error(404, "access_unavailable");
    auto disabled = access::disable_agent_token(*access, token_id);
    if (!disabled) {
      outcome = std::unexpected(disabled.error());
    } else if (!*disabled) {
      outcome = false;
    } else {
      // Done here because the service hook, which purges by itself, did not run; a token that did
      // not change keeps its exec state.
      if (auto exec = ctx.exec()) exec::purge_token_exec_state(*exec, token_id, console_purge_reason(false));
      outcome = true;
    }
  }
  // Tests the inner Result, not the optional, which is filled by now. A token that did not change
  // is no error: it answers 200 with changed=false.
  if (!*outcome) return approval_json_response(404, json::Value{{"error", outcome->error()}});
  const bool changed = **outcome;
  audit_approval_request(ctx, "/approval/api/tokens/disable", true,
                         "disable_token:" + std::string(token_id) + ":changed=" + (changed ? "true" : "false"), 200,
                         actor);
  return approval_json_response(
      200, json::Value{{"ok", true}, {"changed", changed}, {"state", build_console_state(ctx, session)}});
}

}  // namespace qv::console
