#include "service/operations/agent_tokens.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "core/stores/policy_rules.h"
#include "core/stores/agent_token_store.h"
#include "core/stores/token_id.h"
#include "core/base/blocking.h"
#include "core/base/record_table.h"
#include "core/stores/log_records.h"
#include "core/stores/redact.h"
#include "core/stores/desktop_state.h"
#include "core/exec/exec_runtime.h"
#include "core/base/language.h"
#include "core/base/secrets.h"
#include "core/base/time.h"
#include "platform/error_kind.h"
#include "platform/fs.h"
#include "service/toggles/connection_toggle.h"
#include "service/operations/withdrawals.h"

namespace qv::service::operations {

namespace {

using json::Value;

constexpr Message kSelectPermission{{"请至少选择一项令牌权限", "Select at least one token permission",
                                     "トークンの権限を 1 つ以上選択してください",
                                     "토큰 권한을 하나 이상 선택하세요"}};
constexpr Message kSaveFilePermissionFirst{{"请先保存至少一项文件权限", "Save at least one file permission first",
                                            "先にファイル権限を 1 つ以上保存してください",
                                            "먼저 파일 권한을 하나 이상 저장하세요"}};
constexpr Message kTooManyTokens{{"最多只能创建 {} 个 Velk 令牌", "At most {} Velk tokens can be created",
                                  "作成できる Velk トークンは最大 {} 個です",
                                  "Velk 토큰은 최대 {}개까지 만들 수 있습니다"}};
constexpr Message kTokenNotFound{{"未找到指定的 Velk 令牌", "The specified Velk token was not found",
                                  "指定された Velk トークンが見つかりません",
                                  "지정한 Velk 토큰을 찾을 수 없습니다"}};
constexpr Message kUpdateSaveFailed{
    {"无法保存 Agent 令牌配置，原配置仍然有效", "Could not save the Agent token configuration; the original configuration is still valid",
     "Agent トークンの設定を保存できませんでした。元の設定は引き続き有効です",
     "Agent 토큰 구성을 저장하지 못했습니다. 기존 구성이 계속 유효합니다"}};
constexpr Message kRevokeSaveFailed{
    {"无法撤销 Agent 令牌，原令牌仍然有效", "Could not revoke the Agent token; the original token is still valid",
     "Agent トークンを取り消せませんでした。元のトークンは引き続き有効です",
     "Agent 토큰을 폐기하지 못했습니다. 기존 토큰이 계속 유효합니다"}};
constexpr Message kCreateIncomplete{{"创建 Velk 令牌未完成", "Creating the Velk token did not complete",
                                     "Velk トークンの作成が完了しませんでした",
                                     "Velk 토큰 만들기가 완료되지 않았습니다"}};
constexpr Message kUpdateIncomplete{{"更新 Velk 令牌未完成", "Updating the Velk token did not complete",
                                     "Velk トークンの更新が完了しませんでした",
                                     "Velk 토큰 업데이트가 완료되지 않았습니다"}};
constexpr Message kRotateIncomplete{{"轮换 Velk 令牌未完成", "Rotating the Velk token did not complete",
                                     "Velk トークンの再発行が完了しませんでした",
                                     "Velk 토큰 교체가 완료되지 않았습니다"}};
constexpr Message kRevokeIncomplete{{"撤销 Velk 令牌未完成", "Revoking the Velk token did not complete",
                                     "Velk トークンの取り消しが完了しませんでした",
                                     "Velk 토큰 폐기가 완료되지 않았습니다"}};
constexpr Message kPauseFailed{{"Velk 令牌已撤销；暂停连接时出现问题：{}",
                                "The Velk token was revoked; a problem occurred while pausing the connection: {}",
                                "Velk トークンは取り消されました。接続の一時停止中に問題が発生しました: {}",
                                "Velk 토큰이 폐기되었습니다. 연결을 일시 중지하는 중 문제가 발생했습니다: {}"}};
constexpr Message kReasonDisabled{{"Velk 令牌已停用", "The Velk token was disabled", "Velk トークンは無効にされました",
                                   "Velk 토큰이 비활성화되었습니다"}};
constexpr Message kReasonRotated{{"Velk 令牌已轮换", "The Velk token was rotated", "Velk トークンは再発行されました",
                                  "Velk 토큰이 교체되었습니다"}};
constexpr Message kReasonRevoked{{"Velk 令牌已撤销", "The Velk token was revoked", "Velk トークンは取り消されました",
                                  "Velk 토큰이 폐기되었습니다"}};
constexpr Message kReasonAllRevoked{{"所有 Velk 令牌已撤销", "All Velk tokens were revoked",
                                     "すべての Velk トークンが取り消されました", "모든 Velk 토큰이 폐기되었습니다"}};
constexpr Message kLogCreated{{"已创建 Velk 令牌（{}），明文只显示一次",
                               "Created the Velk token ({}); the plaintext is shown only once",
                               "Velk トークン（{}）を作成しました。平文は一度だけ表示されます",
                               "Velk 토큰({})을 만들었습니다. 평문은 한 번만 표시됩니다"}};
constexpr Message kLogUpdated{{"已更新 Velk 令牌配置（{}）", "Updated the Velk token configuration ({})",
                               "Velk トークンの設定を更新しました（{}）", "Velk 토큰 구성을 업데이트했습니다({})"}};
constexpr Message kLogRotated{{"已轮换 Velk 令牌（新 ID：{}）", "Rotated the Velk token (new ID: {})",
                               "Velk トークンを再発行しました（新しい ID: {}）",
                               "Velk 토큰을 교체했습니다(새 ID: {})"}};
constexpr Message kLogRevoked{{"已撤销指定的 Velk 令牌", "Revoked the specified Velk token",
                               "指定された Velk トークンを取り消しました", "지정한 Velk 토큰을 폐기했습니다"}};
constexpr Message kLogAllRevoked{{"已撤销所有 Velk 令牌", "Revoked all Velk tokens",
                                  "すべての Velk トークンを取り消しました", "모든 Velk 토큰을 폐기했습니다"}};

using ScopesCodec = stores::AgentTokenScopesCodec;
using json::field;
constexpr json::FieldOptions kNullable{.presence = json::Presence::nullable};
constexpr json::RecordOptions kPageRecord{.array = json::ArrayForm::trailing};

constexpr json::Field<AgentTokenDraft> kDraftFields[] = {
    field<&AgentTokenDraft::note>("note", kNullable),
    field<&AgentTokenDraft::scopes, ScopesCodec>("scopes", kNullable),
    field<&AgentTokenDraft::roots>("roots", kNullable),
};
constexpr json::Record<AgentTokenDraft> kDraft{"AgentTokenDraft", kDraftFields, kPageRecord};

constexpr json::Field<AgentTokenUpdate> kUpdateFields[] = {
    field<&AgentTokenUpdate::note>("note", kNullable),
    field<&AgentTokenUpdate::enabled>("enabled", json::kRequired),
    field<&AgentTokenUpdate::scopes, ScopesCodec>("scopes", json::kRequired),
    field<&AgentTokenUpdate::roots>("roots", kNullable),
};
constexpr json::Record<AgentTokenUpdate> kUpdate{"AgentTokenUpdate", kUpdateFields, kPageRecord};

// Note, then folder scope, then scopes; the validated note and scope.
struct CheckedFields {
  std::string note;
  std::optional<std::set<std::string>> roots;
};
Result<CheckedFields> check_fields(std::string_view note, const std::optional<std::set<std::string>>& roots,
                                   const stores::AgentTokenScopes& scopes) {
  CheckedFields out;
  auto n = validate_token_note(note);
  if (!n) return fail(n.error());
  out.note = std::move(*n);
  auto r = validate_token_folder_scope(roots);
  if (!r) return fail(r.error());
  out.roots = std::move(*r);
  if (!scopes.search && !scopes.read && !scopes.write && !scopes.exec) return fail(localized_text(kSelectPermission));
  return out;
}

void register_secret(const TokenLogs& logs, std::string_view secret) {
  if (logs.audit) stores::register_log_secret(*logs.audit, secret);
  if (logs.runtime) stores::register_log_secret(*logs.runtime, secret);
}

void log_info(const TokenLogs& logs, const std::string& text) {
  if (logs.runtime) stores::write_app_log_line(*logs.runtime, "info", text);
}

// The lock set of one store change, in the runtime's order.
struct StoreChange {
  explicit StoreChange(access::AccessRuntime& a) : gate(a.request_gate), writer(a.token_write_lock), state(a.state.write()) {}
  std::unique_lock<SharedMutex> gate;
  std::unique_lock<SharedMutex> writer;
  Guarded<access::AccessState>::Writer state;
  void release() {
    state.unlock();
    writer.unlock();
    gate.unlock();
  }
};

// The common tail: the copy installed, the counter raised and, for an
// access change, the generation replaced and the index jobs cancelled.
void install_tokens(access::AccessRuntime& access, access::AccessState& st, std::vector<stores::AgentTokenRecord> tokens,
                    bool access_changed) {
  st.tokens = std::move(tokens);
  ++st.store_counter;
  if (!access_changed) return;
  st.generation->store(true);
  st.generation = std::make_shared<std::atomic<bool>>(false);
  if (auto index = access.index_control()) index->cancel_index_jobs();
}

// agent-tokens.json for `tokens`; deleted when none remains.
Status write_or_delete(const access::AccessRuntime& access, const std::vector<stores::AgentTokenRecord>& tokens) {
  if (!tokens.empty()) return stores::write_agent_token_store(access.token_store_path, tokens);
  auto removed = platform::remove_file(access.token_store_path);
  if (!removed && platform::io_error_kind(removed.error()) != platform::IoErrorKind::not_found)
    return fail(removed.error().message());
  return {};
}

std::vector<stores::AgentTokenRecord>::iterator find_token(std::vector<stores::AgentTokenRecord>& tokens, std::string_view id) {
  return std::find_if(tokens.begin(), tokens.end(), [&](const stores::AgentTokenRecord& t) { return t.id == id; });
}

bool exec_available(const ServiceController& c) { return c.exec && exec::exec_is_available(*c.exec); }

TokenLogs logs_of(const ServiceController& c) { return {c.api_state ? c.api_state->audit_log : nullptr, c.runtime_log}; }

std::optional<std::string> setup_message(const ServiceController& c) { return c.setup_message.copy(); }

}  // namespace

Result<AgentTokenDraft> agent_token_draft_from_json(const json::Document& doc, const Value& v) {
  return json::read_fields_as(doc, v, kDraft);
}

Result<AgentTokenUpdate> agent_token_update_from_json(const json::Document& doc, const Value& v) {
  return json::read_fields_as(doc, v, kUpdate);
}

Value token_secret_json(const TokenWithSecret& r) {
  Value out = Value::object();
  out["token"] = access::agent_token_view_to_json(r.view);
  out["secret"] = r.secret;
  return out;
}

// ---- blocking bodies ----

Result<TokenWithSecret> create_agent_token_blocking(access::AccessRuntime& access, const TokenLogs& logs,
                                                    const AgentTokenDraft& draft, bool exec_offered) {
  auto fields = check_fields(draft.note, draft.roots, draft.scopes);
  if (!fields) return fail(fields.error());
  TokenWithSecret out;
  {
    StoreChange change(access);
    if (!change.state->policy || !stores::policy_can_authorize_anything(*change.state->policy))
      return fail(localized_text(kSaveFilePermissionFirst));
    if (change.state->tokens.size() >= stores::kMaxAgentTokens) return fail(localize(ui_language(), kTooManyTokens, stores::kMaxAgentTokens));
    NewAgentTokenSecret secret = new_agent_token_secret();
    stores::AgentTokenRecord record;
    record.id = stores::new_agent_token_id();
    record.note = fields->note;
    record.token_hash = secret.token_hash;
    record.token_hint = secret.token_hint;
    record.token_digest = secret.token_digest;
    record.enabled = true;
    record.scopes = draft.scopes;
    record.roots = fields->roots;
    record.created_at = now_rfc3339_local();
    std::vector<stores::AgentTokenRecord> copy = change.state->tokens;
    copy.push_back(record);
    if (!stores::write_agent_token_store(access.token_store_path, copy)) return fail(stores::token_store_error_message());
    register_secret(logs, secret.secret);
    access.pending_secrets.lock()->insert_or_assign(record.id, secret.secret);
    install_tokens(access, *change.state, std::move(copy), false);
    const stores::AccessPolicy* policy = change.state->policy ? &*change.state->policy : nullptr;
    out.view = access::build_agent_token_view(access, policy, record, exec_offered);
    out.secret = std::move(secret.secret);
  }
  log_info(logs, localize(ui_language(), kLogCreated, out.view.token_hint));
  return out;
}

Result<std::pair<access::AgentTokenView, bool>> update_agent_token_blocking(access::AccessRuntime& access, const TokenLogs& logs,
                                                                    std::string_view id,
                                                                    const AgentTokenUpdate& update,
                                                                    bool exec_offered) {
  auto fields = check_fields(update.note, update.roots, update.scopes);
  if (!fields) return fail(fields.error());
  access::AgentTokenView view;
  bool access_changed = false;
  {
    StoreChange change(access);
    std::vector<stores::AgentTokenRecord> copy = change.state->tokens;
    auto it = find_token(copy, id);
    if (it == copy.end()) return fail(localized_text(kTokenNotFound));
    access_changed = it->enabled != update.enabled || it->scopes != update.scopes || it->roots != fields->roots;
    it->note = fields->note;
    it->enabled = update.enabled;
    it->scopes = update.scopes;
    it->roots = fields->roots;
    const stores::AgentTokenRecord record = *it;
    if (!stores::write_agent_token_store(access.token_store_path, copy)) return fail(localized_text(kUpdateSaveFailed));
    install_tokens(access, *change.state, std::move(copy), access_changed);
    const stores::AccessPolicy* policy = change.state->policy ? &*change.state->policy : nullptr;
    view = access::build_agent_token_view(access, policy, record, exec_offered);
  }
  log_info(logs, localize(ui_language(), kLogUpdated, view.token_hint));
  return std::pair{std::move(view), access_changed};
}

Result<TokenWithSecret> rotate_agent_token_blocking(access::AccessRuntime& access, const TokenLogs& logs,
                                                    std::string_view id, bool exec_offered) {
  TokenWithSecret out;
  {
    StoreChange change(access);
    std::vector<stores::AgentTokenRecord> copy = change.state->tokens;
    auto it = find_token(copy, id);
    if (it == copy.end()) return fail(localized_text(kTokenNotFound));
    NewAgentTokenSecret secret = new_agent_token_secret();
    it->token_hash = secret.token_hash;
    it->token_hint = secret.token_hint;
    it->token_digest = secret.token_digest;
    const stores::AgentTokenRecord record = *it;
    if (!stores::write_agent_token_store(access.token_store_path, copy)) return fail(stores::token_store_rotation_error_message());
    register_secret(logs, secret.secret);
    access.pending_secrets.lock()->insert_or_assign(record.id, secret.secret);
    install_tokens(access, *change.state, std::move(copy), true);
    const stores::AccessPolicy* policy = change.state->policy ? &*change.state->policy : nullptr;
    out.view = access::build_agent_token_view(access, policy, record, exec_offered);
    out.secret = std::move(secret.secret);
  }
  log_info(logs, localize(ui_language(), kLogRotated, out.view.token_hint));
  return out;
}

Result<bool> revoke_agent_token_blocking(access::AccessRuntime& access, const TokenLogs& logs, std::string_view id) {
  {
    StoreChange change(access);
    std::vector<stores::AgentTokenRecord> copy = change.state->tokens;
    const auto removed = std::erase_if(copy, [&](const stores::AgentTokenRecord& t) { return t.id == id; });
    if (removed == 0) return false;
    if (!write_or_delete(access, copy)) return fail(localized_text(kRevokeSaveFailed));
    access.pending_secrets.lock()->erase(std::string(id));
    install_tokens(access, *change.state, std::move(copy), true);
  }
  log_info(logs, localized_text(kLogRevoked));
  return true;
}

Status revoke_all_agent_tokens_blocking(access::AccessRuntime& access, const TokenLogs& logs) {
  {
    StoreChange change(access);
    if (!write_or_delete(access, {})) return fail(localized_text(kRevokeSaveFailed));
    access.pending_secrets.lock()->clear();
    install_tokens(access, *change.state, {}, true);
  }
  log_info(logs, localized_text(kLogAllRevoked));
  return {};
}

std::vector<access::AgentTokenView> list_agent_token_views(access::AccessRuntime& access, bool exec_offered) {
  auto st = access.state.read();
  const stores::AccessPolicy* policy = st->policy ? &*st->policy : nullptr;
  std::vector<access::AgentTokenView> out;
  out.reserve(st->tokens.size());
  for (const auto& t : st->tokens) out.push_back(access::build_agent_token_view(access, policy, t, exec_offered));
  return out;
}

void stop_search_for_update(access::AccessRuntime& access) {
  if (auto index = access.index_control()) {
    index->cancel_index_jobs();
    index->clear_index_job_queue();
  }
}

// ---- follow-ups ----

void reset_agent_probe_status(ServiceController& controller) {
  const ServiceStatus now = controller.status_channel.get();
  if (!now.agent_probe_at && !now.agent_probe_inconclusive && !now.agent_public_verified) return;
  controller.status_channel.modify([](ServiceStatus& s) {
    s.agent_probe_at.reset();
    s.agent_probe_inconclusive = false;
    s.agent_public_verified.reset();
  });
}

boost::asio::awaitable<Status> pause_connection_after_revocation(std::shared_ptr<ServiceController> controller) {
  reset_agent_probe_status(*controller);
  auto token_count = [&] { return controller->access ? controller->access->state.read()->tokens.size() : 0u; };
  const bool legacy_on = controller->api_state && controller->api_state->legacy_api_enabled.load();
  std::optional<std::string> problem;
  if (token_count() == 0 && controller->legacy_ready && !legacy_on) {
    auto desk = controller->desktop_state.write();
    stores::DesktopState copy = *desk;
    copy.legacy_api_enabled = false;
    if (auto saved = stores::save_desktop_state(controller->home.data_dir, copy)) {
      *desk = std::move(copy);
    } else {
      // Never silent: the next start would read the old switch.
      problem = saved.error();
      if (controller->runtime_log) stores::write_app_log_line(*controller->runtime_log, "warn", saved.error());
    }
  }
  const bool still_served = (legacy_on && controller->legacy_ready) || token_count() > 0;
  if (!still_served && controller->desktop_state.read()->desired_enabled) {
    auto paused = co_await service::service_toggle_connection(controller, false);
    if (!paused) problem = paused.error();
  }
  if (problem) co_return fail(localize(ui_language(), kPauseFailed, *problem));
  co_return Status{};
}

// ---- the window commands ----

boost::asio::awaitable<Result<Value>> create_agent_token(std::shared_ptr<ServiceController> controller,
                                                        AgentTokenDraft draft) {
  auto held = co_await controller->access_lock.lock();
  if (!held) co_return fail(localized_text(kCreateIncomplete));
  if (auto msg = setup_message(*controller)) co_return fail(*msg);
  auto job = [access = controller->access, logs = logs_of(*controller), draft = std::move(draft),
              offered = exec_available(*controller)] {
    return create_agent_token_blocking(*access, logs, draft, offered);
  };
  auto done = co_await async::run_blocking(std::move(job));
  if (!done) co_return fail(localized_text(kCreateIncomplete));
  if (!*done) co_return fail(done->error());
  reset_agent_probe_status(*controller);
  controller->status_channel.mark_changed();
  co_return token_secret_json(**done);
}

boost::asio::awaitable<Result<Value>> update_agent_token(std::shared_ptr<ServiceController> controller,
                                                        std::string id, AgentTokenUpdate update) {
  auto held = co_await controller->access_lock.lock();
  if (!held) co_return fail(localized_text(kUpdateIncomplete));
  if (auto msg = setup_message(*controller)) co_return fail(*msg);
  const bool enabled = update.enabled;
  auto job = [access = controller->access, logs = logs_of(*controller), id, update = std::move(update),
              offered = exec_available(*controller)] {
    return update_agent_token_blocking(*access, logs, id, update, offered);
  };
  auto done = co_await async::run_blocking(std::move(job));
  if (!done) co_return fail(localized_text(kUpdateIncomplete));
  if (!*done) co_return fail(done->error());
  if (enabled) invalidate_approvals_on_access_change(*controller);
  else withdraw_token_work(*controller, id, localized_text(kReasonDisabled), "token disabled");
  reset_agent_probe_status(*controller);
  controller->status_channel.mark_changed();
  co_return access::agent_token_view_to_json((*done)->first);
}

boost::asio::awaitable<Result<Value>> rotate_agent_token(std::shared_ptr<ServiceController> controller,
                                                        std::string id) {
  auto held = co_await controller->access_lock.lock();
  if (!held) co_return fail(localized_text(kRotateIncomplete));
  if (auto msg = setup_message(*controller)) co_return fail(*msg);
  auto job = [access = controller->access, logs = logs_of(*controller), id, offered = exec_available(*controller)] {
    return rotate_agent_token_blocking(*access, logs, id, offered);
  };
  auto done = co_await async::run_blocking(std::move(job));
  if (!done) co_return fail(localized_text(kRotateIncomplete));
  if (!*done) co_return fail(done->error());
  withdraw_token_work(*controller, id, localized_text(kReasonRotated), "token rotated");
  reset_agent_probe_status(*controller);
  controller->status_channel.mark_changed();
  co_return token_secret_json(**done);
}

boost::asio::awaitable<Status> revoke_agent_token(std::shared_ptr<ServiceController> controller, std::string id) {
  auto held = co_await controller->access_lock.lock();
  if (!held) co_return fail(localized_text(kRevokeIncomplete));
  auto job = [access = controller->access, logs = logs_of(*controller), id] {
    return revoke_agent_token_blocking(*access, logs, id);
  };
  auto done = co_await async::run_blocking(std::move(job));
  if (!done) co_return fail(localized_text(kRevokeIncomplete));
  if (!*done) co_return fail(done->error());
  if (!**done) co_return Status{};
  withdraw_token_work(*controller, id, localized_text(kReasonRevoked), "token revoked");
  auto paused = co_await pause_connection_after_revocation(controller);
  if (!paused) co_return paused;
  controller->status_channel.mark_changed();
  co_return Status{};
}

boost::asio::awaitable<Status> revoke_all_agent_tokens(std::shared_ptr<ServiceController> controller) {
  auto held = co_await controller->access_lock.lock();
  if (!held) co_return fail(localized_text(kRevokeIncomplete));
  auto job = [access = controller->access, logs = logs_of(*controller)] {
    return revoke_all_agent_tokens_blocking(*access, logs);
  };
  auto done = co_await async::run_blocking(std::move(job));
  if (!done) co_return fail(localized_text(kRevokeIncomplete));
  if (!*done) co_return fail(done->error());
  withdraw_all_token_work(*controller, localized_text(kReasonAllRevoked), "tokens revoked");
  auto paused = co_await pause_connection_after_revocation(controller);
  if (!paused) co_return paused;
  controller->status_channel.mark_changed();
  co_return Status{};
}

}  // namespace qv::service::operations
