/*
 * Applies a device's decisions to the exec runtime: settling a waiting approval, opening timed
 * grants and revoking them. Each handler first obtains the session and JSON object from
 * check_posted_object, then checks the members, then requires an exec runtime. Requests that allow
 * something risky must also pass the console PIN when one is set; denying and revoking never ask
 * for it. After the exec call, a successful handler announces the change, writes the audit entry
 * and replies with newly built console state, in that order.
 */
#include "core/console/decisions.h"

#include "core/console/pin.h"
#include "core/console/session.h"
#include "core/console/state.h"
#include "core/exec/approvals.h"
#include "core/exec/exec_runtime.h"
#include "core/exec/grant_views.h"
#include "core/exec/timed_grants.h"
#include "core/base/text.h"

namespace qv::console {

namespace {

// Gives the spelling used in audit entries. Deny leaves the switch instead of returning, so a
// value outside the enumerators also reads as Deny, and without a default the compiler can warn
// about a new enumerator.
std::string_view decision_variant(exec::ApprovalDecision d) {
  switch (d) {
    case exec::ApprovalDecision::allow_once:
      return "AllowOnce";
    case exec::ApprovalDecision::allow_session:
      return "AllowSession";
    case exec::ApprovalDecision::deny:
      break;
  }
  return "Deny";
}

// The optional text member: absent or null gives none; another type fails.
bool optional_text(const json::Value& o, const char* key, std::optional<std::string>& out) {
  // The output stays untouched unless the member is a string; an empty string counts as given.
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

constexpr std::string_view kDecisionMembers[] = {"decision", "pin"};
constexpr std::string_view kTimedGrantMembers[] = {"tier", "duration_sec", "token_id", "token_ids", "pin", "confirmed"};
constexpr std::string_view kRevokeGrantMembers[] = {"grant_ids", "abort_running", "clear_sessions"};

http::Response handle_decide_approval(const Context& ctx, const http::RequestHead& head, std::string_view id,
                                const BodyRead& body) {
  auto posted = check_posted_object(ctx, head, body, kDecisionMembers);
  if (!posted) return std::move(posted.error());
  auto& [session, object] = *posted;
  std::optional<std::string> pin;
  // contains comes first, so the subscript is evaluated only for a member that exists.
  if (!object.contains("decision") || !object["decision"].is_string() || !optional_text(object, "pin", pin))
    return approval_error(400, "invalid_json");
  auto decision = exec::parse_approval_decision(object["decision"].get<std::string>());
  if (!decision) {
    return approval_json_response(
        400, json::Value{{"error", "invalid_decision"}, {"allowed", {"deny", "allow_once", "allow_session"}}});
  }
  auto exec = ctx.exec();
  if (!exec) return approval_error(404, "exec_unavailable");
  const std::string actor = console_actor(session);
  const std::string route = "/approval/api/approvals/decide";
  const std::string rejected = "rejected:" + std::string(id);
  // Only the allowing decisions need the risk and PIN checks; a denial goes straight to
  // decide_approval, which can still report an unknown id.
  if (*decision != exec::ApprovalDecision::deny) {
    auto risk = exec::pending_approval_risk(*exec, id);
    if (!risk) {
      audit_approval_request(ctx, route, true, rejected, 404, actor);
      return approval_error(404, "approval_not_found");
    }
    auto runtime = ctx.approval();
    // Two kinds of request need the PIN: those of the always tier, even when sandboxed, and those
    // outside the sandbox, whatever their tier. A sandboxed request of another tier passes without
    // it, as does every request while no PIN is set.
    if ((risk->tier == exec::ExecApprovalTier::always || !risk->sandboxed) && has_console_pin(*runtime)) {
      // A request without a PIN is passed on as none, so verify_console_pin judges that case too.
      // The view points into pin, which outlives the call.
      std::optional<std::string_view> typed;
      if (pin) typed = *pin;
      const PinCheck outcome = verify_console_pin(*runtime, typed);
      if (outcome != PinCheck::passed) {
        audit_approval_request(ctx, route, true, "pin_failed:" + std::string(id), pin_error_status(outcome), actor);
        return write_pin_error(outcome);
      }
    }
  }
  // The approval can be settled elsewhere after the risk lookup, for instance while the PIN is
  // checked, so not_found has to be handled again below.
  const exec::DecideOutcome outcome =
      exec::decide_approval(exec, exec::RemoteWebActor{session.device_id, session.device_label}, id, *decision);
  switch (outcome.kind) {
    case exec::DecideOutcome::Kind::decided:
      ctx.announce_exec_change();
      audit_approval_request(ctx, route, true, std::string(id) + ":" + std::string(decision_variant(*decision)), 200,
                             actor);
      return approval_json_response(200, json::Value{{"ok", true}, {"state", build_console_state(ctx, session)}});
    case exec::DecideOutcome::Kind::not_found:
      audit_approval_request(ctx, route, true, rejected, 404, actor);
      return approval_error(404, "approval_not_found");
    case exec::DecideOutcome::Kind::refused:
      break;
  }
  // A refusal leaves the switch and ends here, with the exec runtime's own text as the error.
  return approval_json_response(429, json::Value{{"error", outcome.refusal}});
}

http::Response handle_create_timed_grant(const Context& ctx, const http::RequestHead& head, const BodyRead& body) {
  auto posted = check_posted_object(ctx, head, body, kTimedGrantMembers);
  if (!posted) return std::move(posted.error());
  auto& [session, object] = *posted;
  // tier: "sandbox" or "full"; duration_sec: an unsigned integer.
  auto tier_it = object.find("tier");
  auto dur_it = object.find("duration_sec");
  // The duration must be an unsigned JSON integer: 3600 passes, while -60, 60.5 and "3600" are
  // refused before any range check.
  if (tier_it == object.end() || !tier_it->is_string() || dur_it == object.end() || !dur_it->is_number_unsigned())
    return approval_error(400, "invalid_json");
  const std::string tier_text = tier_it->get<std::string>();
  if (tier_text != "sandbox" && tier_text != "full") return approval_error(400, "invalid_json");
  const exec::TimedGrantTier tier = tier_text == "full" ? exec::TimedGrantTier::full : exec::TimedGrantTier::sandbox;
  const std::uint64_t duration = dur_it->get<std::uint64_t>();
  std::optional<std::string> token_id, pin;
  if (!optional_text(object, "token_id", token_id) || !optional_text(object, "pin", pin))
    return approval_error(400, "invalid_json");
  std::vector<std::string> listed;
  // The list may be absent, but null is refused here, unlike for token_id and pin, where null
  // counts as absent.
  if (auto ids = object.find("token_ids"); ids != object.end()) {
    if (!ids->is_array()) return approval_error(400, "invalid_json");
    for (const auto& v : *ids) {
      if (!v.is_string()) return approval_error(400, "invalid_json");
      listed.push_back(v.get<std::string>());
    }
  }
  bool confirmed = false;
  if (auto c = object.find("confirmed"); c != object.end()) {
    if (!c->is_boolean()) return approval_error(400, "invalid_json");
    confirmed = c->get<bool>();
  }
  // An absent member counts as false, so the client has to send confirmed=true explicitly.
  if (!confirmed) return approval_error(400, "confirmation_required");

  // token_ids takes precedence, and token_id counts only when no listed id survives trimming. For
  // example, [" a ", " "] with token_id "b" gives just "a", while [" "] with "b" gives "b".
  std::vector<std::string> tokens;
  for (const auto& id : listed) {
    std::string_view trimmed = trim_white_space(id);
    if (!trimmed.empty()) tokens.emplace_back(trimmed);
  }
  if (tokens.empty()) {
    std::string_view single = token_id ? trim_white_space(*token_id) : std::string_view{};
    if (single.empty()) return approval_error(400, "token_required");
    tokens.emplace_back(single);
  }
  const std::uint64_t max = tier == exec::TimedGrantTier::full ? exec::kMaxFullGrantSec : exec::kMaxSandboxGrantSec;
  // Both ends are inclusive, and the upper one depends on the tier.
  if (duration < exec::kMinGrantSec || duration > max) return approval_error(400, "invalid_duration");
  auto exec = ctx.exec();
  if (!exec || !exec::exec_is_available(*exec)) return approval_error(403, "exec_disabled");
  const std::string actor = console_actor(session);
  const std::string route = "/approval/api/timed-grants";
  auto runtime = ctx.approval();
  // A full grant needs the PIN at any length, a sandbox grant only when it lasts longer than a
  // full one may. At exactly kMaxFullGrantSec a sandbox grant still passes without it.
  if ((tier == exec::TimedGrantTier::full || duration > exec::kMaxFullGrantSec) && has_console_pin(*runtime)) {
    std::optional<std::string_view> typed;
    if (pin) typed = *pin;
    const PinCheck outcome = verify_console_pin(*runtime, typed);
    if (outcome != PinCheck::passed) {
      audit_approval_request(ctx, route, true,
                             tier == exec::TimedGrantTier::full ? "pin_failed:timed_full" : "pin_failed:timed_sandbox_long",
                             pin_error_status(outcome), actor);
      return write_pin_error(outcome);
    }
  }
  auto created = exec::create_timed_grant(exec, tokens, tier, duration, exec::RemoteWebActor{session.device_id, session.device_label});
  if (!created) return approval_json_response(400, json::Value{{"error", created.error()}});
  ctx.announce_exec_change();
  std::string ids;
  // Built from the grants that were created, not from the ids requested. Grants for a and b in the
  // sandbox tier over 3600 seconds are audited as "timed_grant:a,b:sandbox:3600s".
  for (const auto& v : *created) ids += (ids.empty() ? "" : ",") + v.token_id;
  audit_approval_request(ctx, route, true,
                         "timed_grant:" + ids + ":" + tier_text + ":" + std::to_string(duration) + "s", 200, actor);
  json::Value out = json::Value::object();
  out["ok"] = true;
  // The first grant alone, or null when none was created; "grants" carries the complete list.
  out["grant"] = created->empty() ? json::Value(nullptr) : exec::timed_grant_to_json_value(created->front());
  out["grants"] = exec::timed_grant_list_to_json_value(*created);
  out["state"] = build_console_state(ctx, session);
  return approval_json_response(200, out);
}

http::Response handle_revoke_timed_grants(const Context& ctx, const http::RequestHead& head, const BodyRead& body) {
  auto posted = check_posted_object(ctx, head, body, kRevokeGrantMembers);
  if (!posted) return std::move(posted.error());
  auto& [session, object] = *posted;
  auto ids_it = object.find("grant_ids");
  // The array is required but may be empty, so a request that only clears sessions sends [].
  if (ids_it == object.end() || !ids_it->is_array()) return approval_error(400, "invalid_json");
  std::vector<std::string> ids;
  for (const auto& v : *ids_it) {
    if (!v.is_string()) return approval_error(400, "invalid_json");
    ids.push_back(v.get<std::string>());
  }
  bool abort_running = true, clear_sessions = false;
  // The pairs hold pointers, so writing through slot sets the two locals although each pair is a
  // copy. Absent or null keeps the default: running jobs are aborted, sessions are kept.
  for (auto [key, slot] : {std::pair{"abort_running", &abort_running}, std::pair{"clear_sessions", &clear_sessions}}) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) continue;
    if (!it->is_boolean()) return approval_error(400, "invalid_json");
    *slot = it->get<bool>();
  }
  auto exec = ctx.exec();
  if (!exec) return approval_error(403, "exec_disabled");
  const exec::RevokeTimedGrantsResult result = exec::revoke_timed_grants(
      exec, ids, abort_running, clear_sessions, exec::RemoteWebActor{session.device_id, session.device_label});
  // Announced only when something really changed; ids that matched nothing cause no refresh.
  if (result.revoked_grants || result.aborted_jobs || result.cleared_sessions) ctx.announce_exec_change();
  std::string list;
  std::size_t shown = 0;
  for (const auto& id : ids) {
    std::string_view trimmed = trim_white_space(id);
    // Caps the audit text at 32 ids and leaves out blank ones. With 40 usable ids the entry names
    // the first 32, though all 40 went to revoke_timed_grants above.
    if (trimmed.empty() || shown == 32) continue;
    // The post-increment counts the id and tells whether it is the first, which gets no comma in
    // front.
    list += (shown++ == 0 ? "" : ",") + std::string(trimmed);
  }
  if (ids.empty()) list = "none";
  auto flag = [](bool b) { return b ? "true" : "false"; };
  audit_approval_request(ctx, "/approval/api/timed-grants/revoke", true,
                         "revoke_timed:grants=" + list + ":skipped=" + std::to_string(result.skipped_grants) +
                             ":abort=" + flag(abort_running) + ":clear_sessions=" + flag(clear_sessions) +
                             ":revoked=" + std::to_string(result.revoked_grants) +
                             ":aborted=" + std::to_string(result.aborted_jobs),
                         200, console_actor(session));
  json::Value outcome = json::Value::object();
  outcome["revoked_grants"] = result.revoked_grants;
  outcome["skipped_grants"] = result.skipped_grants;
  outcome["aborted_jobs"] = result.aborted_jobs;
  outcome["cleared_sessions"] = result.cleared_sessions;
  return approval_json_response(
      200, json::Value{{"ok", true}, {"outcome", outcome}, {"state", build_console_state(ctx, session)}});
}

}  // namespace qv::console
