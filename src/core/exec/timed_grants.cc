#include "core/exec/timed_grants.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <unordered_map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/access/access_runtime.h"
#include "core/stores/labels.h"
#include "core/base/blocking.h"
#include "core/base/language.h"
#include "core/base/secrets.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/exec/exec_audit.h"
#include "core/exec/expiry.h"
#include "core/exec/invalidation.h"

namespace qv::exec {

namespace asio = boost::asio;

namespace {

constexpr Message kExecUnavailable{{
    "请先开启本机命令执行能力",
    "Enable local command execution first",
    "先にローカルコマンドの実行を有効にしてください",
    "먼저 로컬 명령 실행을 활성화하세요",
}};
constexpr Message kFullDuration{{
    "完全放行时长须在 1 分钟至 24 小时之间",
    "Full auto-approve duration must be between 1 minute and 24 hours",
    "完全自動承認の期間は 1 分〜24 時間の範囲で指定してください",
    "전체 자동 승인 기간은 1분에서 24시간 사이여야 합니다",
}};
constexpr Message kSandboxDuration{{
    "沙箱内限时免审批时长须在 1 分钟至 7 天之间",
    "Sandbox timed auto-approve duration must be between 1 minute and 7 days",
    "サンドボックス内の期限付き自動承認は 1 分〜7 日の範囲で指定してください",
    "샌드박스 시간 제한 자동 승인 기간은 1분에서 7일 사이여야 합니다",
}};
constexpr Message kNoToken{{
    "请至少选择一个已启用的 Velk 专用令牌",
    "Select at least one enabled Velk token",
    "有効な Velk トークンを少なくとも 1 つ選択してください",
    "활성화된 Velk 토큰을 하나 이상 선택하세요",
}};
constexpr Message kFullOneToken{{
    "完全放行仅支持逐个 Velk 令牌单独开启",
    "Full auto-approve can only be enabled for one Velk token at a time",
    "完全自動承認は Velk トークンごとに 1 つずつ有効にする必要があります",
    "전체 자동 승인은 Velk 토큰마다 하나씩만 활성화할 수 있습니다",
}};
constexpr Message kTokenNotFound{{
    "未找到已启用的指定 Velk 专用令牌",
    "The specified enabled Velk token was not found",
    "指定された有効な Velk トークンが見つかりませんでした",
    "지정한 활성화된 Velk 토큰을 찾을 수 없습니다",
}};
constexpr Message kTokenNoExec{{
    "该 Velk 令牌当前未具备命令执行权限",
    "This Velk token does not currently have command execution permission",
    "この Velk トークンには現在コマンド実行の権限がありません",
    "이 Velk 토큰에는 현재 명령 실행 권한이 없습니다",
}};

constexpr auto kMinSleep = std::chrono::milliseconds(250);
constexpr auto kMaxSleep = std::chrono::milliseconds(30'000);

ExecEventKind event_after(const ExpiryPass& pass) {
  return pass.approvals_emptied ? ExecEventKind::approvals_cleared : ExecEventKind::state_changed;
}

std::string new_grant_id() { return fmt::format("tmg_{}", generate_random_token().substr(0, 16)); }

struct ExpiryTaskState {
  explicit ExpiryTaskState(asio::any_io_executor ex) : timer(std::move(ex)) {}
  asio::steady_timer timer;
  std::atomic<bool> stopped{false};
};

asio::awaitable<void> expiry_task_loop(std::weak_ptr<ExecRuntime> weak, std::shared_ptr<ExpiryTaskState> task) {
  for (;;) {
    if (task->stopped.load()) co_return;
    std::optional<std::chrono::milliseconds> sleep;
    {
      std::shared_ptr<ExecRuntime> rt = weak.lock();
      if (!rt) co_return;
      sleep = exec_expiry_task_pass(*rt, std::chrono::steady_clock::now(), unix_time_ms_after(0));
    }
    if (!sleep || task->stopped.load()) co_return;
    task->timer.expires_after(*sleep);
    boost::system::error_code ec;
    co_await task->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace

Result<std::vector<TimedGrantView>> create_timed_grant(const std::shared_ptr<ExecRuntime>& runtime,
                                                       const std::vector<std::string>& token_ids,
                                                       TimedGrantTier tier, std::uint64_t duration_sec,
                                                       const ApprovalActor& actor) {
  ExecRuntime& rt = *runtime;
  if (!exec_is_available(rt)) return fail(localized_text(kExecUnavailable));
  const std::uint64_t max = tier == TimedGrantTier::full ? kMaxFullGrantSec : kMaxSandboxGrantSec;
  if (duration_sec < kMinGrantSec || duration_sec > max)
    return fail(localized_text(tier == TimedGrantTier::full ? kFullDuration : kSandboxDuration));

  std::vector<std::string> ids;
  for (const std::string& raw : token_ids) {
    std::string id(trim_white_space(raw));
    if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  }
  if (ids.empty()) return fail(localized_text(kNoToken));
  if (tier == TimedGrantTier::full && ids.size() > 1) return fail(localized_text(kFullOneToken));

  std::vector<std::string> labels;
  for (const std::string& id : ids) {
    auto token = rt.access() ? access::find_enabled_agent_token(*rt.access(), id) : std::nullopt;
    if (!token) return fail(localized_text(kTokenNotFound));
    if (!token_may_run_commands(*rt.access(), *token)) return fail(localized_text(kTokenNoExec));
    labels.push_back(stores::token_display_label(token->velk_name, token->note, token->token_hint));
  }

  const MonoTime now = std::chrono::steady_clock::now();
  const MonoTime deadline = now + std::chrono::seconds(duration_sec);
  const std::uint64_t expires_at_ms = unix_time_ms_after(duration_sec);
  const std::string created_at = now_rfc3339_local();
  const std::string granted_by = format_approval_actor(actor);
  const auto sink = rt.audit_sink();

  struct Made {
    std::string grant_id, token_id, token_label;
    std::optional<std::string> replaced;
  };
  std::vector<Made> made;
  std::vector<TimedGrantView> views;
  auto state = rt.lock();
  ExpiryPass pass = expire_overdue_exec_items(*state, now);
  const auto activity = token_activity(*state, sink.get());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    TimedGrant grant{.grant_id = new_grant_id(),
                     .token_id = ids[i],
                     .token_label = labels[i],
                     .created_at = created_at,
                     .granted_by = granted_by,
                     .deadline = deadline,
                     .duration_sec = duration_sec,
                     .expires_at_ms = expires_at_ms,
                     .tier = tier};
    auto a = activity.find(ids[i]);
    views.push_back(timed_grant_view(grant, labels[i], a == activity.end() ? nullptr : &a->second));
    Made m{grant.grant_id, ids[i], labels[i], std::nullopt};
    auto old = state->grants.find(ids[i]);
    if (old != state->grants.end()) {
      m.replaced = old->second.grant_id;
      old->second = std::move(grant);
    } else {
      state->grants.emplace(ids[i], std::move(grant));
    }
    made.push_back(std::move(m));
  }
  state.unlock();

  audit_expiry(rt, pass);
  const std::string client(approval_actor_kind(actor));
  const std::string tier_text(timed_grant_tier_text(tier));
  for (const Made& m : made) {
    std::string summary =
        m.replaced ? fmt::format("timed_grant_enabled ({}, {}s, grant={}, replaced_grant={})", tier_text, duration_sec,
                                 m.grant_id, *m.replaced)
                   : fmt::format("timed_grant_enabled ({}, {}s, grant={})", tier_text, duration_sec, m.grant_id);
    record_exec_audit(rt, client, "/internal/timed-grant", "", "", summary, 200, m.token_id, m.token_label,
                      granted_by);
  }
  restart_exec_expiry_task(runtime);
  fire_exec_event(rt, event_after(pass));
  return views;
}

RevokeTimedGrantsResult revoke_timed_grants(const std::shared_ptr<ExecRuntime>& runtime,
                                            const std::optional<std::vector<std::string>>& grant_ids,
                                            bool abort_running, bool clear_sessions, const ApprovalActor& actor) {
  ExecRuntime& rt = *runtime;
  const MonoTime now = std::chrono::steady_clock::now();
  RevokeTimedGrantsResult result;
  std::vector<TimedGrant> revoked;
  std::unordered_map<std::string, std::uint64_t> aborted_by_token, cleared_by_token;

  auto state = rt.lock();
  ExpiryPass pass = expire_overdue_exec_items(*state, now);
  if (grant_ids) {
    std::set<std::string> wanted(grant_ids->begin(), grant_ids->end());
    for (auto it = state->grants.begin(); it != state->grants.end();) {
      if (wanted.erase(it->second.grant_id)) {
        revoked.push_back(std::move(it->second));
        it = state->grants.erase(it);
      } else {
        ++it;
      }
    }
    result.skipped_grants = wanted.size();
  } else {
    for (auto& [token, grant] : state->grants) revoked.push_back(std::move(grant));
    state->grants.clear();
  }
  result.revoked_grants = revoked.size();
  std::set<std::string> tokens;
  for (const TimedGrant& g : revoked) tokens.insert(g.token_id);

  if (abort_running && !revoked.empty()) {
    for (auto& [id, job] : state->jobs) {
      if (job.status != ExecJobStatus::running || !tokens.contains(job.token_id)) continue;
      job.cancel->store(true);
      job.status = ExecJobStatus::cancelled;
      job.error = "timed auto-approve revoked";
      job.updated = now;
      signal_exec_cancel(*job.stop);
      notify_exec_state_changed(*job.channel);
      ++result.aborted_jobs;
      ++aborted_by_token[job.token_id];
    }
  }
  if (clear_sessions && !revoked.empty()) {
    std::erase_if(state->sessions, [&](const SessionApproval& s) {
      if (!tokens.contains(s.owner_token_id)) return false;
      ++result.cleared_sessions;
      ++cleared_by_token[s.owner_token_id];
      return true;
    });
    std::erase_if(state->expired_sessions,
                  [&](const ExpiredSessionEntry& e) { return tokens.contains(e.token_id); });
  }
  const bool grants_left = !state->grants.empty();
  state.unlock();

  audit_expiry(rt, pass);
  const std::string client(approval_actor_kind(actor));
  const std::string actor_text = format_approval_actor(actor);
  for (const TimedGrant& g : revoked)
    record_exec_audit(rt, client, "/internal/timed-grant", "", "",
                      fmt::format("timed_grant_revoked ({}, grant={}, aborted_running={}, cleared_sessions={})",
                                  timed_grant_tier_text(g.tier), g.grant_id, aborted_by_token[g.token_id],
                                  cleared_by_token[g.token_id]),
                      200, g.token_id, g.token_label, actor_text);
  if (grants_left) restart_exec_expiry_task(runtime);
  else rt.stop_expiry_task();
  if (result.revoked_grants || result.aborted_jobs || result.cleared_sessions || pass.changed)
    fire_exec_event(rt, event_after(pass));
  return result;
}

std::optional<std::chrono::milliseconds> exec_expiry_task_pass(ExecRuntime& rt, MonoTime now, std::uint64_t now_ms) {
  std::optional<std::chrono::milliseconds> next;
  auto state = rt.lock();
  ExpiryPass pass = expire_overdue_exec_items(*state, now);
  for (const auto& [token, g] : state->grants) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(std::max(g.deadline - now, MonoTime::duration{}));
    if (g.expires_at_ms != 0)
      left = std::min(left, std::chrono::milliseconds(g.expires_at_ms > now_ms ? g.expires_at_ms - now_ms : 0));
    if (!next || left < *next) next = left;
  }
  state.unlock();
  finish_expiry(rt, pass);
  if (!next) return std::nullopt;
  return std::clamp(*next, std::chrono::milliseconds(kMinSleep), std::chrono::milliseconds(kMaxSleep));
}

void restart_exec_expiry_task(const std::shared_ptr<ExecRuntime>& runtime) {
  bool grants = false;
  {
    auto state = runtime->lock();
    grants = !state->grants.empty();
  }
  if (!grants) {
    runtime->stop_expiry_task();
    return;
  }
  auto strand = asio::make_strand(async::blocking_pool().get_executor());
  auto task = std::make_shared<ExpiryTaskState>(strand);
  runtime->install_expiry_task([task, strand] {
    task->stopped.store(true);
    asio::post(strand, [task] { task->timer.cancel(); });
  });
  asio::co_spawn(strand, expiry_task_loop(runtime, task), asio::detached);
}

}  // namespace qv::exec
