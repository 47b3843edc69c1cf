// Command approvals and timed grants from the window: answering a pending
// approval and granting or revoking timed approval-free access.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/commands/families.h"
#include "core/exec/grant_views.h"
#include "service/operations/exec_decisions.h"
#include "service/state/service_controller.h"

namespace qv::app {

namespace {

constexpr std::array<std::string_view, 3> kDecisionWords{"allow_once", "allow_session", "deny"};
constexpr std::array<std::string_view, 2> kTierWords{"sandbox", "full"};

// A unit variant argument: the bare word, or an object whose only key is
// the word with a null value. Answers the word's index.
Result<std::size_t> unit_variant(const CommandArgs& args, std::string_view key, std::span<const std::string_view> words) {
  auto raw = args.required<nlohmann::json>(key);
  if (!raw) return std::unexpected(raw.error());
  std::string word;
  if (raw->is_string()) {
    word = raw->get<std::string>();
  } else if (raw->is_object() && raw->size() == 1 && raw->begin().value().is_null()) {
    word = raw->begin().key();
  } else {
    return fail(args.argument_error(key, fmt::format("invalid type: {}, expected a unit variant", raw->type_name())));
  }
  std::string names;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == word) return i;
    names += fmt::format("{}`{}`", i ? ", " : "", words[i]);
  }
  return fail(args.argument_error(key, fmt::format("unknown variant `{}`, expected one of {}", word, names)));
}

CommandValue revoke_counts(const exec::RevokeTimedGrantsResult& r) {
  CommandValue o;
  o["revoked_grants"] = r.revoked_grants;
  o["skipped_grants"] = r.skipped_grants;
  o["aborted_jobs"] = r.aborted_jobs;
  o["cleared_sessions"] = r.cleared_sessions;
  return o;
}

}  // namespace

void add_exec_approval_commands(CommandRegistry& r) {
  auto env = r.env();
  r.sync("resolve_exec_approval", [env](const CommandArgs& args) -> Result<CommandValue> {
    QV_ARG(id, args.required<std::string>("id"));
    QV_ARG(decision, unit_variant(args, "decision", kDecisionWords));
    auto decided = service::operations::resolve_pending_exec_approval(*env.controller, id,
                                                                      static_cast<exec::ApprovalDecision>(decision));
    if (!decided) return fail(std::move(decided.error()));
    return CommandValue(*decided);
  });

  auto grant = [env](const CommandArgs& args, std::vector<std::string> ids) -> Result<std::vector<exec::TimedGrantView>> {
    QV_ARG(tier, unit_variant(args, "tier", kTierWords));
    QV_ARG(duration, args.required<std::uint64_t>("durationSec"));
    return service::operations::grant_timed_auto_approve_from_desktop(
        *env.controller, ids, static_cast<exec::TimedGrantTier>(tier), duration);
  };
  r.blocking("grant_timed_auto_approve", [grant](const CommandArgs& args) -> Result<CommandValue> {
    QV_ARG(token_id, args.required<std::string>("tokenId"));
    QV_ARG(views, grant(args, {token_id}));
    return exec::timed_grant_to_json_value(views.front());
  });
  r.blocking("grant_timed_auto_approve_batch", [grant](const CommandArgs& args) -> Result<CommandValue> {
    QV_ARG(token_ids, args.required<std::vector<std::string>>("tokenIds"));
    QV_ARG(views, grant(args, token_ids));
    return exec::timed_grant_list_to_json_value(views);
  });

  r.blocking("revoke_timed_auto_approve", [env](const CommandArgs& args) -> Result<CommandValue> {
    QV_ARG(grant_id, args.required<std::string>("grantId"));
    QV_ARG(abort_running, args.required<bool>("abortRunning"));
    auto done = service::operations::revoke_timed_auto_approve_from_desktop(
        *env.controller, std::vector<std::string>{grant_id}, abort_running, false);
    return CommandValue(done.revoked_grants != 0 || done.aborted_jobs != 0);
  });
  r.blocking("revoke_timed_auto_approve_batch", [env](const CommandArgs& args) -> Result<CommandValue> {
    QV_ARG(grant_ids, args.required<std::vector<std::string>>("grantIds"));
    QV_ARG(abort_running, args.required<bool>("abortRunning"));
    QV_ARG(clear_sessions, args.required<bool>("clearSessions"));
    return revoke_counts(service::operations::revoke_timed_auto_approve_from_desktop(*env.controller, grant_ids,
                                                                                     abort_running, clear_sessions));
  });
  r.blocking("revoke_all_timed_auto_approve", [env](const CommandArgs& args) -> Result<CommandValue> {
    QV_ARG(abort_running, args.required<bool>("abortRunning"));
    return CommandValue(
        service::operations::revoke_timed_auto_approve_from_desktop(*env.controller, std::nullopt, abort_running, false)
            .revoked_grants);
  });
}

}  // namespace qv::app
