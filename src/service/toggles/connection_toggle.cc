#include "service/toggles/connection_toggle.h"

#include "core/base/language.h"
#include "service/lifecycle/start.h"
#include "service/lifecycle/stop.h"

namespace qv::service {

namespace asio = boost::asio;

namespace {

constexpr Message kTemporarilyUnavailable{{"连接暂时不可用", "The connection is temporarily unavailable",
                                           "接続は一時的に利用できません", "연결을 일시적으로 사용할 수 없습니다"}};

}  // namespace

asio::awaitable<Result<ServiceStatus>> service_toggle_connection(std::shared_ptr<ServiceController> c, bool enable) {
  auto rt = co_await c->service.lock();
  if (!rt) co_return fail(localized_text(kTemporarilyUnavailable));
  if (enable && (c->update_in_progress.load() || c->shutting_down.load())) {
    co_return fail(localized_text(kTemporarilyUnavailable));
  }
  (*rt)->unhealthy_count = 0;
  const auto& data_dir = c->home.data_dir;

  if (enable) {
    if (auto reason = c->start_block_reason.copy()) co_return fail(std::move(*reason));
    {
      auto desktop = c->desktop_state.write();
      stores::DesktopState changed = *desktop;
      changed.desired_enabled = true;
      if (Status saved = stores::save_desktop_state(data_dir, changed); !saved) co_return fail(std::move(saved.error()));
      *desktop = std::move(changed);
    }
    if (Status started = co_await start_builtin_api(c, **rt, false); !started) {
      co_return fail(std::move(started.error()));
    }
    co_return c->status_channel.get();
  }

  Status saved;
  {
    // A pause takes effect in memory and in the running service even when
    // the file cannot be written.
    auto desktop = c->desktop_state.write();
    desktop->desired_enabled = false;
    saved = stores::save_desktop_state(data_dir, *desktop);
  }
  Status stopped = co_await stop_file_service(c, **rt);
  if (!saved) co_return fail(std::move(saved.error()));
  if (!stopped) co_return fail(std::move(stopped.error()));
  co_return c->status_channel.get();
}

asio::awaitable<Result<std::string>> toggle_connection(std::shared_ptr<ServiceController> c, bool enable) {
  Result<ServiceStatus> status = co_await service_toggle_connection(std::move(c), enable);
  if (!status) co_return fail(std::move(status.error()));
  co_return service_status_to_json(*status);
}

}  // namespace qv::service
