#include "service/lifecycle/stop.h"

#include "core/access/access_runtime.h"
#include "core/base/blocking.h"
#include "core/exec/exec_runtime.h"
#include "core/base/language.h"
#include "service/lifecycle/start.h"
#include "service/tunnel/withdraw.h"

namespace qv::service {

namespace asio = boost::asio;

namespace {

constexpr Message kConnectionPaused{{"连接已暂停", "Connection paused", "接続を一時停止しました", "연결이 일시 중지되었습니다"}};
constexpr Message kStopping{{"正在停止连接", "Stopping the connection", "接続を停止しています", "연결을 중지하는 중입니다"}};
constexpr Message kCleanupFailed{{"文件服务已停止；隧道清理失败：{}", "The file service stopped; tunnel cleanup failed: {}",
                                  "ファイルサービスは停止しました。トンネルの後片付けに失敗しました: {}",
                                  "파일 서비스가 중지되었습니다. 터널 정리에 실패했습니다: {}"}};
constexpr Message kNoTeardownAnswer{{"隧道撤除没有返回结果", "The tunnel teardown ended without an answer",
                                     "トンネルの撤去が結果を返さずに終了しました", "터널 해제가 결과 없이 끝났습니다"}};

}  // namespace

void shutdown_access_runtime(access::AccessRuntime& access) {
  auto state = access.state.write();
  state->generation->store(true);
  state->generation = std::make_shared<std::atomic<bool>>(false);
  if (auto index = access.index_control()) index->cancel_index_jobs();
}

asio::awaitable<Status> stop_file_service(std::shared_ptr<ServiceController> c, ServiceRuntime& rt) {
  shutdown_access_runtime(*c->access);
  exec::shutdown_exec_runtime(*c->exec, localized_text(kConnectionPaused));
  ++rt.generation;
  const tunnel::TunnelEnvironment env = tunnel::tunnel_environment(*c);
  env.publish(ServiceHealth::stopping, c->status_channel.get().api_up, TunnelCheck{}, localized_text(kStopping),
              rt.api_port);

  auto teardown = co_await async::run_blocking([&rt] { return tunnel::disable_tailscale_route(rt); });
  const Result<tunnel::TeardownOutcome> outcome = teardown ? std::move(*teardown) : fail(localized_text(kNoTeardownAnswer));

  co_await wait_server_task(rt);

  if (!outcome) {
    env.publish(ServiceHealth::degraded, false, TunnelCheck{}, localize_current(kCleanupFailed, outcome.error()),
                rt.api_port);
    co_return fail(outcome.error());
  }
  env.publish(ServiceHealth::paused, false, TunnelCheck{}, tunnel::teardown_note(*outcome), rt.api_port);
  co_return Status{};
}

}  // namespace qv::service
