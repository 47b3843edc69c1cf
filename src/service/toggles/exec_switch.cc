#include "service/toggles/exec_switch.h"

#include "core/base/blocking.h"
#include "core/stores/log_records.h"
#include "core/stores/log_store.h"
#include "core/stores/desktop_state.h"
#include "service/state/service_controller.h"
#include "core/access/access_runtime.h"
#include "core/exec/abort.h"
#include "core/exec/exec_runtime.h"
#include "core/base/language.h"
#include "core/base/secrets.h"
#include "platform/sandbox.h"

namespace qv::service {

namespace asio = boost::asio;

namespace {

constexpr Message kExecOn{{"命令执行已开启（默认在写受限沙箱中运行）",
                           "Command execution is on (runs in the write-restricted sandbox by default)",
                           "コマンド実行をオンにしました（既定では書き込み制限付きサンドボックスで実行します）",
                           "명령 실행이 켜졌습니다(기본적으로 쓰기 제한 샌드박스에서 실행)"}};
constexpr Message kExecOff{{"命令执行已关闭；待审批请求和运行中的任务已中止",
                            "Command execution is off; pending approvals and running jobs were aborted",
                            "コマンド実行をオフにしました。承認待ちの要求と実行中のジョブは中止されました",
                            "명령 실행이 꺼졌습니다. 대기 중인 승인과 실행 중인 작업이 중단되었습니다"}};
constexpr Message kSandboxFailed{{"沙箱不可用（{}）：{}", "The sandbox is unavailable ({}): {}",
                                  "サンドボックスを利用できません（{}）：{}", "샌드박스를 사용할 수 없습니다({}): {}"}};
constexpr Message kSandboxNote{{"沙箱检查：{}", "The sandbox check: {}", "サンドボックスの確認：{}", "샌드박스 확인: {}"}};
constexpr Message kAbortedOne{{"已手动中止运行中命令任务 {}", "Aborted running command job {}",
                               "実行中のコマンドジョブ {} を手動で中止しました",
                               "실행 중인 명령 작업 {}을(를) 수동으로 중단했습니다"}};
constexpr Message kAbortedMany{{"已手动中止 {} 个运行中命令任务", "Aborted {} running command job(s)",
                                "実行中のコマンドジョブ {} 件を手動で中止しました",
                                "실행 중인 명령 작업 {}건을 수동으로 중단했습니다"}};
constexpr Message kTemporarilyUnavailable{{"连接暂时不可用", "The connection is temporarily unavailable",
                                           "接続は一時的に利用できません", "연결을 일시적으로 사용할 수 없습니다"}};

void log_info(ServiceController& c, const LocalizedText& line) {
  if (c.runtime_log) stores::write_app_log_line(*c.runtime_log, stores::kLogInfo, line);
}

asio::awaitable<platform::SandboxBackend> run_sandbox_check(std::shared_ptr<ServiceController> c) {
  auto check = [c] {
    const auto base = c->exec ? c->exec->scratch_dir() : c->home.data_dir / "exec-tmp";
    return check_sandbox_available(base, c->runtime_log.get());
  };
  auto backend = co_await async::run_blocking(std::move(check));
  co_return backend ? *backend : platform::SandboxBackend::unsupported;
}

}  // namespace

platform::SandboxBackend check_sandbox_available(const std::filesystem::path& scratch_base, stores::LogStore* log) {
  const auto probe = platform::probe_sandbox(scratch_base / ("probe-" + generate_random_token().substr(0, 12)));
  if (probe.usable) {
    if (log && !probe.note.empty())
      stores::write_app_log_line(*log, stores::kLogInfo, localize_current(kSandboxNote, probe.note));
    return probe.backend;
  }
  // In the language of the time: the check runs on the blocking pool and
  // may still be writing while a short-lived program ends, so it writes as
  // little as it can.
  if (log)
    stores::write_app_log_line(*log, stores::kLogWarning,
                       localize_current(kSandboxFailed, platform::sandbox_backend_name(probe.backend), probe.detail));
  return platform::SandboxBackend::unsupported;
}

void defer_startup_sandbox_check(exec::ExecRuntime& exec, std::shared_ptr<stores::LogStore> log) {
  std::filesystem::path record;
  if (exec.access()) record = exec.access()->data_dir / platform::kAccessEntryRecordName;
  // Jobs wait for this check, so what a crash left goes before any job starts.
  exec.defer_sandbox_check([scratch = exec.scratch_dir(), record = std::move(record), log = std::move(log)] {
    platform::remove_leftovers_of_earlier_runs(record);
    return check_sandbox_available(scratch, log.get());
  });
}

asio::awaitable<Status> set_exec_enabled(std::shared_ptr<ServiceController> c, bool enabled) {
  std::optional<platform::SandboxBackend> backend;
  if (enabled) backend = co_await run_sandbox_check(c);
  auto rt = co_await c->service.lock();
  if (!rt) co_return fail(localized_text(kTemporarilyUnavailable));
  if (backend && c->exec) exec::apply_sandbox_check(*c->exec, *backend);
  {
    auto desktop = c->desktop_state.write();
    stores::DesktopState changed = *desktop;
    changed.exec_enabled = enabled;
    if (Status saved = stores::save_desktop_state(c->home.data_dir, changed); !saved) co_return fail(std::move(saved.error()));
    *desktop = std::move(changed);
  }
  if (c->exec) {
    c->exec->set_enabled(enabled);
    if (enabled) exec::notify_exec_state_changed(c->exec->changes());
    else exec::shutdown_exec_runtime(*c->exec, "command execution disabled");
  }
  log_info(*c, localize_all(enabled ? kExecOn : kExecOff));
  c->status_channel.mark_changed();
  co_return Status{};
}

asio::awaitable<bool> recheck_sandbox(std::shared_ptr<ServiceController> c) {
  const platform::SandboxBackend backend = co_await run_sandbox_check(c);
  auto rt = co_await c->service.lock();
  bool usable = backend != platform::SandboxBackend::unsupported;
  if (c->exec) usable = exec::apply_sandbox_check(*c->exec, backend);
  c->status_channel.mark_changed();
  co_return usable;
}

bool abort_exec_job_for_user(ServiceController& c, std::string_view job_id) {
  if (!c.exec || !exec::abort_exec_job(*c.exec, job_id)) return false;
  log_info(c, localize_all(kAbortedOne, std::string(job_id)));
  c.status_channel.mark_changed();
  return true;
}

std::uint64_t abort_running_exec_jobs_for_user(ServiceController& c, std::string_view token_id) {
  if (!c.exec) return 0;
  const std::uint64_t n = exec::abort_running_exec_jobs(*c.exec, token_id);
  if (n > 0) {
    log_info(c, localize_all(kAbortedMany, n));
    c.status_channel.mark_changed();
  }
  return n;
}

}  // namespace qv::service
