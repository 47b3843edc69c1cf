#include "service/lifecycle/start.h"

#include "core/console/router.h"

#include <boost/asio/this_coro.hpp>
#include <boost/system/error_code.hpp>

#include "core/access/access_runtime.h"
#include "core/api/api_server.h"
#include "core/api/api_state.h"
#include "core/http/server.h"
#include "core/base/blocking.h"
#include "core/exec/exec_runtime.h"
#include "core/stores/log_records.h"
#include "core/base/language.h"
#include "core/base/time.h"
#include "platform/error_kind.h"
#include "service/lifecycle/health_probe.h"
#include "service/lifecycle/supervisor_schedule.h"
#include "service/tunnel/publish.h"
#include "service/tunnel/tunnel_health.h"

namespace qv::service {

namespace asio = boost::asio;

namespace {

constexpr Message kSaveAuthorizationFirst{
    {"请先保存文件授权并启用 Velk 文件工具", "Save the file authorization and enable the Velk file tools first",
     "先にファイルの許可を保存し、Velk のファイルツールを有効にしてください",
     "먼저 파일 권한을 저장하고 Velk 파일 도구를 켜세요"}};
constexpr Message kTaskExited{{"内置 API 任务已退出（{}）；正在恢复", "The built-in API task exited ({}); recovering",
                               "内蔵 API のタスクが終了しました（{}）。復旧しています",
                               "내장 API 작업이 종료되었습니다({}). 복구하는 중입니다"}};
constexpr Message kStarting{{"正在启动文件服务", "Starting the file service", "ファイルサービスを起動しています",
                             "파일 서비스를 시작하는 중입니다"}};
constexpr Message kBindFailedLog{{"无法绑定内置 API 监听器（127.0.0.1:{}）：{}",
                                  "Failed to bind the built-in API listener (127.0.0.1:{}): {}",
                                  "内蔵 API のリスナーをバインドできませんでした（127.0.0.1:{}）: {}",
                                  "내장 API 리스너를 바인딩하지 못했습니다(127.0.0.1:{}): {}"}};
constexpr Message kPortOccupied{{"端口 {} 已被其他进程占用；本应用未获得服务所有权",
                                 "Port {} is occupied by another process; this app did not obtain service ownership",
                                 "ポート {} は別のプロセスが使用中です。このアプリはサービスの所有権を取得していません",
                                 "포트 {}을(를) 다른 프로세스가 사용 중입니다. 이 앱은 서비스 소유권을 얻지 못했습니다"}};
constexpr Message kCouldNotListen{{"文件服务无法监听：{}", "The file service could not listen: {}",
                                   "ファイルサービスが待ち受けできませんでした: {}", "파일 서비스가 수신 대기할 수 없습니다: {}"}};
constexpr Message kProbeFailedLog{{"本地 API 认证健康检查失败（127.0.0.1:{}）：{}",
                                   "Local API auth health check failed (127.0.0.1:{}): {}",
                                   "ローカル API の認証付きヘルスチェックに失敗しました（127.0.0.1:{}）: {}",
                                   "로컬 API 인증 상태 확인에 실패했습니다(127.0.0.1:{}): {}"}};
constexpr Message kProbeFailedNote{
    {"内置 API 认证健康检查失败；已停止本应用的监听器",
     "The built-in API auth health check failed; stopped this app's listener",
     "内蔵 API の認証付きヘルスチェックに失敗したため、このアプリのリスナーを停止しました",
     "내장 API 인증 상태 확인에 실패하여 이 앱의 리스너를 중지했습니다"}};
constexpr Message kListenerKept{
    {"本地 API 健康检查未通过（{}）；监听器保持开启，将在 {} 秒后（{}）重新检查",
     "The local API health check did not pass ({}); the listener stays open and is checked again in {} s (at {})",
     "ローカル API のヘルスチェックに合格しませんでした（{}）。リスナーは開いたままにし、{} 秒後（{}）に再確認します",
     "로컬 API 상태 확인을 통과하지 못했습니다({}). 리스너는 열어 두고 {}초 후({})에 다시 확인합니다"}};
constexpr Message kListenerGone{
    {"内置 API 的监听器不再接受连接（127.0.0.1:{}）：{}；正在重新绑定",
     "The built-in API listener no longer accepts connections (127.0.0.1:{}): {}; binding it again",
     "内蔵 API のリスナーが接続を受け付けなくなりました（127.0.0.1:{}）: {}。再バインドしています",
     "내장 API 리스너가 더 이상 연결을 받지 않습니다(127.0.0.1:{}): {}. 다시 바인딩하는 중입니다"}};
constexpr Message kProbeFailed{{"内置 API 健康检查失败", "The built-in API health check failed",
                                "内蔵 API のヘルスチェックに失敗しました", "내장 API 상태 확인에 실패했습니다"}};
constexpr Message kNoTunnelAnswer{{"隧道检查没有返回结果", "The tunnel check ended without an answer",
                                   "トンネルの確認が結果を返さずに終了しました", "터널 확인이 결과 없이 끝났습니다"}};

std::size_t agent_token_count(const access::AccessRuntime& access) { return access.state.read()->tokens.size(); }

}  // namespace

bool server_running(const ServiceRuntime& rt) { return rt.server_task && !rt.server_task->finished(); }

namespace {

// Binds the listener on the port of the profile and starts the server
// task on it; the refusals as start_builtin_api's.
asio::awaitable<Status> bind_and_serve(const std::shared_ptr<ServiceController>& c, ServiceRuntime& rt,
                                       const tunnel::TunnelEnvironment& env) {
  api::ApiState& api = *c->api_state;
  const std::uint16_t port = c->home.production() ? api::read_api_state(api).port : rt.development_port;
  env.publish(ServiceHealth::starting, false, TunnelCheck{}, localized_text(kStarting), port);
  auto ex = co_await asio::this_coro::executor;
  auto listener = http::bind_loopback_listener(ex, port, kListenBacklog);
  if (!listener) {
    stores::write_log(*c->runtime_log, stores::LogCategory::service, stores::kLogError,
              localize_current(kBindFailedLog, port, http::io_error_text(listener.error())));
    const platform::IoErrorKind kind = platform::io_error_kind(listener.error());
    const bool taken = kind == platform::IoErrorKind::addr_in_use;
    std::string text = taken ? localize_current(kPortOccupied, port)
                             : localize_current(kCouldNotListen, platform::io_error_kind_description(kind));
    env.publish(taken ? ServiceHealth::conflict : ServiceHealth::down, false, TunnelCheck{}, text, port);
    co_return fail(std::move(text));
  }
  boost::system::error_code ec;
  const auto local = listener->local_endpoint(ec);
  if (ec) co_return fail(ec.message());
  rt.api_port = local.port();
  auto shutdown = std::make_shared<ServerShutdown>(false);
  api::ShutdownReceiver receiver{shutdown, shutdown->version()};
  // The root router's /api routes are the legacy surface; the agent
  // router marks its own.
  rt.server_task = ServerTask::spawn(
      ex, api::api_server_task(std::move(*listener), c->api_state, http::ApiSurface::legacy, receiver, {},
                               console::build_console_router(c->console)));
  rt.server_shutdown = std::move(shutdown);
  // Bound: the start-up's sandbox check now runs beside the service.
  exec::ExecRuntime::start_deferred_sandbox_check(c->exec);
  co_return Status{};
}

}  // namespace

std::string note_listener_kept(ServiceController& c, ServiceRuntime& rt, std::string_view diagnostic,
                               std::uint32_t failures) {
  const std::chrono::seconds pause = supervisor_pause(failures);
  const std::string at = rfc3339_local(std::chrono::system_clock::now() + pause).substr(11, 8);
  std::string note = localize_current(kListenerKept, diagnostic, pause.count(), at);
  stores::write_log(*c.runtime_log, stores::LogCategory::health, stores::kLogWarning, note);
  // The tunnel's part of the status stays as it was checked last.
  c.status_channel.modify([&](ServiceStatus& s) {
    s.health = ServiceHealth::degraded;
    s.api_up = true;
    s.api_port = rt.api_port;
    s.note = note;
    s.last_check = now_rfc3339_utc();
  });
  return note;
}

asio::awaitable<Status> start_builtin_api(std::shared_ptr<ServiceController> c, ServiceRuntime& rt,
                                          bool keep_https_port) {
  ++rt.generation;
  api::ApiState& api = *c->api_state;
  const bool legacy_installed = api.legacy_api_enabled.load() && c->legacy_credential_installed.load();
  if (!legacy_installed && agent_token_count(*c->access) == 0) co_return fail(localized_text(kSaveAuthorizationFirst));

  const tunnel::TunnelEnvironment env = tunnel::tunnel_environment(*c);
  if (rt.server_task && rt.server_task->finished()) {
    std::shared_ptr<ServerTask> ended = std::move(rt.server_task);
    rt.server_shutdown.reset();
    stores::write_log(*c->runtime_log, stores::LogCategory::service, stores::kLogWarning,
              localize_current(kTaskExited, server_exit_reason(*ended->outcome())));
  }

  // Only a listener bound here, which has never answered, is stopped
  // again when the check fails: one that served before and answers late
  // (a busy machine) is kept, and checked again.
  bool bound_here = false;
  if (!rt.server_task) {
    if (Status s = co_await bind_and_serve(c, rt, env); !s) co_return s;
    bound_here = true;
  }

  HealthProbe probe = co_await probe_local_api_health(c->access, api, rt.api_port);
  if (!probe.status && !bound_here && probe.no_listener) {
    // The task runs but nothing listens on its port any more.
    stores::write_log(*c->runtime_log, stores::LogCategory::health, stores::kLogWarning,
              localize_current(kListenerGone, rt.api_port, probe.status.error()));
    co_await wait_server_task(rt);
    if (Status s = co_await bind_and_serve(c, rt, env); !s) co_return s;
    bound_here = true;
    probe = co_await probe_local_api_health(c->access, api, rt.api_port);
  }
  if (!probe.status) {
    if (!bound_here) co_return fail(note_listener_kept(*c, rt, probe.status.error(), rt.unhealthy_count + 1));
    stores::write_log(*c->runtime_log, stores::LogCategory::health, stores::kLogError,
              localize_current(kProbeFailedLog, rt.api_port, probe.status.error()));
    co_await wait_server_task(rt);
    env.publish(ServiceHealth::down, false, TunnelCheck{}, localized_text(kProbeFailedNote), rt.api_port);
    co_return fail(localized_text(kProbeFailed));
  }

  // The tunnel tools block for seconds: their calls run on the blocking
  // pool while this task keeps the service lock.
  auto previous = co_await async::run_blocking([&rt] { return tunnel::check_tunnel_health(rt); });
  const Result<TunnelCheck> checked = previous ? std::move(*previous) : fail(localized_text(kNoTunnelAnswer));
  auto started = co_await async::run_blocking(
      [&checked, &env, &rt, keep_https_port] { return tunnel::start_tunnel(checked, env, rt, keep_https_port); });
  if (!started) co_return fail(localized_text(kNoTunnelAnswer));
  co_return std::move(*started);
}

asio::awaitable<void> wait_server_task(ServiceRuntime& rt) {
  if (std::shared_ptr<ServerShutdown> shutdown = std::move(rt.server_shutdown)) {
    shutdown->set(true);
    shutdown->close();
  }
  std::shared_ptr<ServerTask> task = std::move(rt.server_task);
  if (!task) co_return;
  // An outcome (an I/O error, a crash) is dropped: the caller is stopping
  // the server anyway.
  (void)co_await task->wait(kServerStopGrace);
}

}  // namespace qv::service
