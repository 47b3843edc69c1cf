#include "service/toggles/exec_switch.h"

#include <atomic>
#include <string>
#include <vector>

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
#include "platform/fs.h"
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
constexpr Message kSandboxNote{
    {"沙箱检查：{}", "The sandbox check: {}", "サンドボックスの確認：{}", "샌드박스 확인: {}"}};
constexpr Message kExecStaysOff{{"命令执行保持关闭：沙箱不可用（{}）：{}",
                                 "Command execution stays off: the sandbox is unavailable ({}): {}",
                                 "コマンド実行はオフのままです。サンドボックスを利用できません（{}）：{}",
                                 "명령 실행이 꺼진 상태로 유지됩니다. 샌드박스를 사용할 수 없습니다({}): {}"}};
constexpr Message kUnprovedAccepted{
    {"沙箱的隔离未经证实（{}）：{}；测试版本仍在其中运行命令",
     "The sandbox's containment is unproved ({}): {}; this test build runs commands in it all the same",
     "サンドボックスの隔離は確認されていません（{}）：{}。このテスト版ではそのままコマンドを実行します",
     "샌드박스 격리가 확인되지 않았습니다({}): {}. 이 테스트 빌드는 그래도 명령을 실행합니다"}};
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

// What a usable check adds (a layer the kernel lacks, say).
void log_note(const platform::SandboxProbe& probe, stores::LogStore* log) {
  if (log && !probe.note.empty())
    stores::write_app_log_line(*log, stores::kLogInfo, localize_current(kSandboxNote, probe.note));
}

std::atomic<bool> unproved_accepted{false};

// A probe that ran its commands but could not prove their containment,
// taken as usable where the test build asked for that (logged).
platform::SandboxProbe accepted(platform::SandboxProbe probe, stores::LogStore* log) {
  if (probe.usable || !unproved_accepted.load() || probe.backend == platform::SandboxBackend::unsupported) return probe;
  if (log)
    stores::write_app_log_line(
        *log, stores::kLogWarning,
        localize_current(kUnprovedAccepted, platform::sandbox_backend_name(probe.backend), probe.detail));
  probe.usable = true;
  return probe;
}

// Probe folders are "probe-<this run's tag>-<random>": a run removes those
// of earlier runs, never one of its own checks that may be running.
constexpr std::string_view kProbePrefix = "probe-";

const std::string& run_tag() {
  // Never destroyed: a check on the blocking pool may still run while the
  // process ends.
  static const std::string& tag = *new std::string(generate_random_token().substr(0, 8));
  return tag;
}

platform::SandboxProbe probe_below(const std::filesystem::path& scratch_base) {
  return platform::probe_sandbox(scratch_base /
                                 (std::string(kProbePrefix) + run_tag() + "-" + generate_random_token().substr(0, 12)));
}

// The check's probe with what it found; the caller logs a failure.
asio::awaitable<platform::SandboxProbe> run_sandbox_probe(std::shared_ptr<ServiceController> c) {
  auto check = [c] {
    return accepted(probe_below(c->exec ? c->exec->scratch_dir() : c->home.data_dir / "exec-tmp"),
                    c->runtime_log.get());
  };
  auto probe = co_await async::run_blocking(std::move(check));
  if (probe) co_return std::move(*probe);
  co_return platform::SandboxProbe{.detail = "the check did not run: the program is ending"};
}

asio::awaitable<platform::SandboxBackend> run_sandbox_check(std::shared_ptr<ServiceController> c) {
  const platform::SandboxProbe probe = co_await run_sandbox_probe(c);
  if (probe.usable) {
    log_note(probe, c->runtime_log.get());
    co_return probe.backend;
  }
  if (c->runtime_log)
    stores::write_app_log_line(
        *c->runtime_log, stores::kLogWarning,
        localize_current(kSandboxFailed, platform::sandbox_backend_name(probe.backend), probe.detail));
  co_return platform::SandboxBackend::unsupported;
}

}  // namespace

void accept_unproved_containment() { unproved_accepted.store(true); }

platform::SandboxBackend check_sandbox_available(const std::filesystem::path& scratch_base, stores::LogStore* log) {
  const auto probe = accepted(probe_below(scratch_base), log);
  if (probe.usable) {
    log_note(probe, log);
    return probe.backend;
  }
  // In the language of the time.
  if (log)
    stores::write_app_log_line(*log, stores::kLogWarning,
                       localize_current(kSandboxFailed, platform::sandbox_backend_name(probe.backend), probe.detail));
  return platform::SandboxBackend::unsupported;
}

void remove_probes_of_earlier_runs(const std::filesystem::path& scratch_base) {
  const std::string own = std::string(kProbePrefix) + run_tag() + "-";
  std::vector<std::filesystem::path> left;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(scratch_base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(kProbePrefix) && !name.starts_with(own)) left.push_back(it->path());
  }
  for (const auto& folder : left) (void)platform::remove_tree(folder);
}

void defer_startup_sandbox_check(exec::ExecRuntime& exec, std::shared_ptr<stores::LogStore> log) {
  std::filesystem::path record;
  if (exec.access()) record = exec.access()->data_dir / platform::kAccessEntryRecordName;
  // Jobs wait for this check, so what a crash left goes before any job starts.
  exec.defer_sandbox_check([scratch = exec.scratch_dir(), record = std::move(record), log = std::move(log)] {
    platform::remove_leftovers_of_earlier_runs(record);
    remove_probes_of_earlier_runs(scratch);
    return check_sandbox_available(scratch, log.get());
  });
}

asio::awaitable<Status> set_exec_enabled(std::shared_ptr<ServiceController> c, bool enabled) {
  std::optional<platform::SandboxProbe> probe;
  if (enabled) probe = co_await run_sandbox_probe(c);
  auto rt = co_await c->service.lock();
  if (!rt) co_return fail(localized_text(kTemporarilyUnavailable));
  if (probe && c->exec)
    exec::apply_sandbox_check(*c->exec, probe->usable ? probe->backend : platform::SandboxBackend::unsupported);
  if (probe && !probe->usable) {
    // Commands could not run: the switch stays as it was and the answer
    // says why, in the log too.
    std::string why = localize_current(kExecStaysOff, platform::sandbox_backend_name(probe->backend), probe->detail);
    if (c->runtime_log) stores::write_app_log_line(*c->runtime_log, stores::kLogWarning, why);
    c->status_channel.mark_changed();
    co_return fail(std::move(why));
  }
  if (probe) log_note(*probe, c->runtime_log.get());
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
