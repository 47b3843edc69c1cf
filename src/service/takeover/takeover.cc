#include "service/takeover/takeover.h"

#include <algorithm>
#include <charconv>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/base/blocking.h"
#include "core/stores/log_records.h"
#include "core/base/async_lock.h"
#include "core/base/language.h"
#include "core/base/time.h"
#include "service/toggles/connection_toggle.h"
#include "service/toggles/legacy_switch.h"
#include "service/tunnel/production_only.h"
#include "service/tunnel/serve_config.h"
#include "service/tunnel/tool_locate.h"
#include "service/tunnel/tool_runner.h"

namespace qv::service::takeover {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr Message kUnfinished{{
    "存在未完成的迁移事务；请先恢复旧版本",
    "An unfinished migration transaction exists; restore the legacy version first",
    "未完了の移行トランザクションがあります。先に旧バージョンを復元してください",
    "완료되지 않은 마이그레이션 트랜잭션이 있습니다. 먼저 이전 버전을 복원하세요",
}};
constexpr Message kNoTasks{{
    "未找到旧版计划任务；无需接管",
    "No legacy scheduled task was found; no takeover is needed",
    "旧バージョンのスケジュールタスクが見つかりません。引き継ぎは不要です",
    "이전 버전의 예약 작업을 찾지 못했습니다. 인계할 필요가 없습니다",
}};
constexpr Message kDisappeared{{
    "旧版任务已消失；迁移已停止",
    "The legacy task disappeared; the migration was stopped",
    "旧バージョンのタスクが消えました。移行を停止しました",
    "이전 버전 작업이 사라졌습니다. 마이그레이션을 중지했습니다",
}};
constexpr Message kNotDisabled{{
    "{} 实际上没有被禁用", "{} was not actually disabled", "{} は実際には無効になっていません",
    "{}이(가) 실제로 비활성화되지 않았습니다",
}};
constexpr Message kStillRunning{{
    "{} 仍在运行或未被禁用", "{} is still running or not disabled", "{} はまだ実行中か、無効になっていません",
    "{}이(가) 아직 실행 중이거나 비활성화되지 않았습니다",
}};
constexpr Message kTakeoverFailed{{
    "接管失败：{}；{}", "Takeover failed: {}; {}", "引き継ぎに失敗しました: {}; {}", "인계 실패: {}; {}",
}};
constexpr Message kTasksRestored{{
    "旧版任务状态已恢复", "The legacy task state was restored", "旧バージョンのタスク状態を復元しました",
    "이전 버전 작업 상태를 복원했습니다",
}};
constexpr Message kRestoreIncomplete{{
    "恢复不完整；请检查旧版任务状态", "The restore is incomplete; check the legacy task state",
    "復元が不完全です。旧バージョンのタスク状態を確認してください",
    "복원이 완료되지 않았습니다. 이전 버전 작업 상태를 확인하세요",
}};
constexpr Message kTakeoverInterrupted{{
    "旧版接管任务被中断", "The legacy takeover task was interrupted", "旧バージョンの引き継ぎタスクが中断されました",
    "이전 버전 인계 작업이 중단되었습니다",
}};
constexpr Message kServiceTakeoverFailed{{
    "内置服务接管失败：{}；已尝试从快照恢复——请检查旧版系统状态",
    "The built-in service takeover failed: {}; restoring from the snapshot was attempted - check the "
    "legacy system state",
    "内蔵サービスの引き継ぎに失敗しました: {}。スナップショットからの復元を試みました - 旧システムの"
    "状態を確認してください",
    "내장 서비스 인계에 실패했습니다: {}. 스냅샷에서 복원을 시도했습니다 - 이전 시스템 상태를 확인하세요",
}};
constexpr Message kTakenOver{{
    "已接管旧版系统；等待 Velk 读写验收",
    "The legacy system was taken over; waiting for Velk read/write acceptance",
    "旧システムを引き継ぎました。Velk の読み書き確認を待っています",
    "이전 시스템을 인계했습니다. Velk 읽기/쓰기 확인을 기다리는 중입니다",
}};
constexpr Message kCheckIncomplete{{
    "旧版系统检查未完成", "The legacy system check did not complete", "旧システムの確認が完了しませんでした",
    "이전 시스템 확인이 완료되지 않았습니다",
}};
constexpr Message kRestoreInterrupted{{
    "旧版恢复任务被中断", "The legacy restore task was interrupted", "旧バージョンの復元タスクが中断されました",
    "이전 버전 복원 작업이 중단되었습니다",
}};
constexpr Message kRestoredLine{{
    "旧版系统已恢复到原来的启用/运行状态；桌面服务保持暂停",
    "The legacy system was restored to its original Enabled/Running state; the desktop service stays paused",
    "旧システムを元の有効/実行状態に戻しました。デスクトップ サービスは一時停止のままです",
    "이전 시스템을 원래의 사용/실행 상태로 복원했습니다. 데스크톱 서비스는 일시 중지 상태로 유지됩니다",
}};
constexpr Message kSnapshotInvalid{{
    "原始隧道快照无效", "The original tunnel snapshot is invalid", "元のトンネル スナップショットが無効です",
    "원래 터널 스냅샷이 올바르지 않습니다",
}};
constexpr Message kComplexPaths{{
    "原始转发包含复杂路径；请根据快照手动恢复",
    "The original forwarding contains complex paths; restore it manually from the snapshot",
    "元の転送には複雑なパスが含まれています。スナップショットから手動で復元してください",
    "원래 전달에 복잡한 경로가 있습니다. 스냅샷에서 수동으로 복원하세요",
}};
constexpr Message kNotOurService{{
    "原始转发不是本设备的文件服务；已拒绝自动覆盖",
    "The original forwarding is not this device's file service; automatic overwrite was refused",
    "元の転送はこのデバイスのファイル サービスではありません。自動上書きは拒否されました",
    "원래 전달은 이 기기의 파일 서비스가 아닙니다. 자동 덮어쓰기를 거부했습니다",
}};
constexpr Message kNot443{{
    "原始转发端口不是 443；请手动恢复", "The original forwarding port is not 443; restore it manually",
    "元の転送ポートは 443 ではありません。手動で復元してください",
    "원래 전달 포트가 443이 아닙니다. 수동으로 복원하세요",
}};
constexpr Message kNoTailscale{{
    "找不到 Tailscale，无法恢复原始入口", "Could not find Tailscale to restore the original entry",
    "元のエントリを復元するための Tailscale が見つかりません", "원래 항목을 복원할 Tailscale을 찾지 못했습니다",
}};
constexpr Message kCannotConfirm{{
    "无法确认当前入口", "Could not confirm the current entry", "現在のエントリを確認できませんでした",
    "현재 항목을 확인하지 못했습니다",
}};

// Takeovers and restores run one at a time in this process.
AsyncMutex& takeover_gate() {
  static AsyncMutex gate;
  return gate;
}

// A TCP connection to 127.0.0.1:`port` is established within `timeout`.
bool port_accepts(std::uint16_t port, std::chrono::milliseconds timeout) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  bool connected = false;
  socket.async_connect({asio::ip::address_v4::loopback(), port},
                       [&](const boost::system::error_code& ec) { connected = !ec; });
  io.run_for(timeout);
  return connected;
}

const TaskRecord* named(std::span<const TaskRecord> tasks, std::string_view name) {
  auto it = std::ranges::find_if(tasks, [&](const TaskRecord& t) { return t.name == name; });
  return it == tasks.end() ? nullptr : &*it;
}

// Disables and ends one task, verifying each step.
Status stop_task(LegacyTasks& tasks, std::string_view name) {
  auto now = tasks.probe();
  if (!now) return fail(now.error());
  if (const TaskRecord* t = named(*now, name); t && t->enabled)
    if (Status s = tasks.run(name, TaskAction::disable); !s) return s;
  now = tasks.probe();
  if (!now) return fail(now.error());
  const TaskRecord* t = named(*now, name);
  if (!t) return fail(localized_text(kDisappeared));
  if (t->enabled) return fail(localize_current(kNotDisabled, name));
  if (t->running)
    if (Status s = tasks.run(name, TaskAction::end); !s) return s;
  now = tasks.probe();
  if (!now) return fail(now.error());
  if (const TaskRecord* after = named(*now, name); after && (after->enabled || after->running))
    return fail(localize_current(kStillRunning, name));
  return {};
}

// The Funnel configuration in force, or null.
nlohmann::json funnel_snapshot() {
  auto tool = tunnel::locate_tool_executable(tunnel::TunnelTool::tailscale);
  if (!tool) return nullptr;
  auto out = tunnel::run_tool_with_timeout(*tool, {"funnel", "status", "--json"});
  if (!out) return nullptr;
  auto v = nlohmann::json::parse(*out, nullptr, false);
  return v.is_discarded() ? nlohmann::json(nullptr) : v;
}

// "http://127.0.0.1:" + optional "+" + a decimal port of 16 bits, nothing after.
std::optional<std::uint16_t> loopback_proxy_port(std::string_view proxy) {
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (!proxy.starts_with(prefix)) return std::nullopt;
  std::string_view digits = proxy.substr(prefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char ch) { return ch >= '0' && ch <= '9'; }))
    return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

void log_info(ServiceController& c, std::string_view text) {
  if (c.runtime_log) stores::write_app_log_line(*c.runtime_log, "info", text);
}

}  // namespace

nlohmann::ordered_json legacy_state_to_json(const LegacyState& s) {
  nlohmann::ordered_json tasks = nlohmann::ordered_json::array();
  for (const TaskRecord& t : s.tasks)
    tasks.push_back({{"name", t.name}, {"exists", t.exists}, {"enabled", t.enabled}, {"running", t.running}});
  nlohmann::ordered_json v = nlohmann::ordered_json::object();
  v["tasks"] = std::move(tasks);
  v["port_occupied"] = s.port_occupied;
  v["needs_takeover"] = s.needs_takeover;
  v["can_restore"] = s.can_restore;
  v["migration_phase"] = s.migration_phase ? nlohmann::ordered_json(*s.migration_phase) : nullptr;
  return v;
}

Result<LegacyState> inspect_legacy_state(LegacyTasks& tasks, const std::filesystem::path& data_dir,
                                         std::uint16_t port) {
  auto probed = tasks.probe();
  if (!probed) return fail(probed.error());
  LegacyState s;
  s.port_occupied = port_accepts(port, 250ms);
  auto record = load_migration_record(data_dir);
  s.needs_takeover = std::ranges::any_of(*probed, [](const TaskRecord& t) { return t.exists; });
  s.can_restore = record && record->phase != kPhaseRestored;
  if (record) s.migration_phase = record->phase;
  s.tasks = std::move(*probed);
  for (TaskRecord& t : s.tasks) t.xml.clear();
  return s;
}

Status legacy_takeover_transaction(LegacyTasks& tasks, const std::filesystem::path& data_dir,
                                   bool production, nlohmann::json funnel) {
  if (!production) return fail(tunnel::development_mode_refusal());
  if (auto old = load_migration_record(data_dir);
      old && old->phase != kPhaseRolledBack && old->phase != kPhaseRestored)
    return fail(localized_text(kUnfinished));
  auto snapshot = tasks.probe();
  if (!snapshot) return fail(snapshot.error());
  if (std::ranges::none_of(*snapshot, [](const TaskRecord& t) { return t.exists; }))
    return fail(localized_text(kNoTasks));

  MigrationRecord record;
  record.phase = kPhaseStoppingLegacy;
  record.created_at = now_rfc3339_utc();
  record.tasks = *snapshot;
  record.prior_funnel = std::move(funnel);
  if (Status s = save_migration_record(data_dir, record); !s) return s;

  Status stopped;
  for (std::string_view name : kLegacyTaskNames) {
    const TaskRecord* was = named(record.tasks, name);
    if (!was || !was->exists) continue;
    stopped = stop_task(tasks, name);
    if (!stopped) break;
  }
  if (stopped) {
    record.phase = kPhaseLegacyStopped;
    return save_migration_record(data_dir, record);
  }

  const bool restored = restore_legacy_tasks(tasks, record.tasks).has_value();
  record.phase = restored ? kPhaseRolledBack : kPhaseRecoveryRequired;
  if (Status s = save_migration_record(data_dir, record); !s) return s;
  return fail(localize_current(kTakeoverFailed, stopped.error(),
                               localized_text(restored ? kTasksRestored : kRestoreIncomplete)));
}

Status mark_migration_restored(const std::filesystem::path& data_dir) {
  auto record = load_migration_record(data_dir);
  if (!record) return fail(record.error());
  record->phase = kPhaseRestored;
  return save_migration_record(data_dir, *record);
}

Status restore_legacy_funnel(const nlohmann::json& snapshot) {
  if (!snapshot.is_object()) return {};
  auto web = snapshot.find("Web");
  if (web == snapshot.end() || !web->is_object()) return {};
  auto allow = snapshot.find("AllowFunnel");
  for (const auto& [key, entry] : web->items()) {  // ascending key order
    if (allow == snapshot.end() || !allow->is_object()) break;
    auto allowed = allow->find(key);
    if (allowed == allow->end() || !allowed->is_boolean() || !allowed->get<bool>()) continue;
    auto handlers = entry.is_object() ? entry.find("Handlers") : entry.end();
    if (!entry.is_object() || handlers == entry.end() || !handlers->is_object())
      return fail(localized_text(kSnapshotInvalid));
    if (handlers->size() != 1 || !handlers->contains("/")) return fail(localized_text(kComplexPaths));
    const nlohmann::json& root = (*handlers)["/"];
    auto proxy = root.is_object() ? root.find("Proxy") : root.end();
    std::optional<std::uint16_t> port;
    if (root.is_object() && proxy != root.end() && proxy->is_string())
      port = loopback_proxy_port(proxy->get<std::string>());
    if (!port) return fail(localized_text(kNotOurService));
    if (!key.ends_with(":443")) return fail(localized_text(kNot443));
    auto tool = tunnel::locate_tool_executable(tunnel::TunnelTool::tailscale);
    if (!tool) return fail(localized_text(kNoTailscale));
    auto current_text = tunnel::run_tool_with_timeout(*tool, {"funnel", "status", "--json"});
    if (!current_text) return fail(current_text.error());
    auto current = nlohmann::json::parse(*current_text, nullptr, false);
    if (current.is_discarded()) return fail(localized_text(kCannotConfirm));
    if (auto refusal = tunnel::classify_serve_port(current, *port, 443, 0)) return fail(std::move(*refusal));
    auto set = tunnel::run_tool_with_timeout(*tool, {"funnel", "--bg", "--https=443", std::to_string(*port)});
    if (!set) return fail(set.error());
  }
  return {};
}

asio::awaitable<Result<nlohmann::ordered_json>> check_legacy(std::shared_ptr<ServiceController> c,
                                                             std::shared_ptr<LegacyTasks> tasks) {
  auto job = [tasks, dir = c->home.data_dir] { return inspect_legacy_state(*tasks, dir); };
  auto state = co_await async::run_blocking(std::move(job));
  if (!state) co_return fail(localized_text(kCheckIncomplete));
  if (!*state) co_return fail(std::move(state->error()));
  co_return legacy_state_to_json(**state);
}

asio::awaitable<Status> takeover_legacy(std::shared_ptr<ServiceController> c, std::shared_ptr<LegacyTasks> tasks) {
  if (!c->home.production()) co_return fail(tunnel::development_mode_refusal());
  if (!tasks->present()) co_return fail(no_predecessor_refusal());
  auto gate = co_await takeover_gate().lock();
  if (!gate) co_return fail(localized_text(kTakeoverInterrupted));

  if (auto paused = co_await service::service_toggle_connection(c, false); !paused)
    co_return fail(std::move(paused.error()));
  const bool legacy_was_off = !c->desktop_state.read()->legacy_api_enabled;
  if (legacy_was_off)
    if (Status on = co_await service::set_legacy_api_enabled_impl(c, true); !on) co_return on;

  auto snapshot_job = [] { return funnel_snapshot(); };
  auto snapshot = co_await async::run_blocking(std::move(snapshot_job));
  auto job = [tasks, dir = c->home.data_dir, funnel = snapshot ? std::move(*snapshot) : nlohmann::json()] {
    return legacy_takeover_transaction(*tasks, dir, true, funnel);
  };
  auto transaction = co_await async::run_blocking(std::move(job));
  Status stopped = transaction ? std::move(*transaction) : fail(localized_text(kTakeoverInterrupted));
  if (!stopped) {
    if (legacy_was_off) (void)co_await service::set_legacy_api_enabled_impl(c, false);
    co_return stopped;
  }

  // The predecessor may take a moment to let go of the port.
  const std::uint16_t port = api::read_api_state(*c->api_state).port;
  for (int i = 0; i < 20; ++i) {
    auto probe = [port] { return port_accepts(port, 1000ms); };
    auto taken = co_await async::run_blocking(std::move(probe));
    if (!taken || !*taken) break;
    co_await sleep_for(200ms);
  }

  auto resumed = co_await service::service_toggle_connection(c, true);
  if (resumed) {
    auto finish = [dir = c->home.data_dir]() -> Status {
      auto record = load_migration_record(dir);
      if (!record) return fail(record.error());
      record->phase = kPhaseActive;
      return save_migration_record(dir, *record);
    };
    auto marked = co_await async::run_blocking(std::move(finish));
    if (!marked) co_return fail(localized_text(kTakeoverInterrupted));
    if (!*marked) co_return std::move(*marked);
    log_info(*c, localized_text(kTakenOver));
    co_return Status{};
  }

  (void)co_await service::service_toggle_connection(c, false);
  if (legacy_was_off) (void)co_await service::set_legacy_api_enabled_impl(c, false);
  auto rollback = [tasks, dir = c->home.data_dir] {
    auto record = restore_tasks_from_record(*tasks, dir, true);
    if (record && restore_legacy_funnel(record->prior_funnel)) (void)mark_migration_restored(dir);
    return true;
  };
  (void)co_await async::run_blocking(std::move(rollback));
  co_return fail(localize_current(kServiceTakeoverFailed, resumed.error()));
}

asio::awaitable<Status> restore_legacy(std::shared_ptr<ServiceController> c, std::shared_ptr<LegacyTasks> tasks) {
  if (!c->home.production()) co_return fail(tunnel::development_mode_refusal());
  if (!tasks->present()) co_return fail(no_predecessor_refusal());
  auto gate = co_await takeover_gate().lock();
  if (!gate) co_return fail(localized_text(kRestoreInterrupted));

  if (auto paused = co_await service::service_toggle_connection(c, false); !paused)
    co_return fail(std::move(paused.error()));
  auto job = [tasks, dir = c->home.data_dir]() -> Status {
    auto record = restore_tasks_from_record(*tasks, dir, true);
    if (!record) return fail(record.error());
    if (Status s = restore_legacy_funnel(record->prior_funnel); !s) return s;
    return mark_migration_restored(dir);
  };
  auto restored = co_await async::run_blocking(std::move(job));
  if (!restored) co_return fail(localized_text(kRestoreInterrupted));
  if (!*restored) co_return std::move(*restored);
  log_info(*c, localized_text(kRestoredLine));
  co_return Status{};
}

}  // namespace qv::service::takeover
