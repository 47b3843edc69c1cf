#include "service/state/service_controller.h"

#include "core/base/language.h"
#include "core/exec/exec_runtime.h"
#include "platform/thread.h"

namespace qv::service {

namespace {

constexpr Message kConnectionPaused{{"连接已暂停", "Connection paused", "接続を一時停止しました", "연결이 일시 중지되었습니다"}};
constexpr Message kNotProbed{{"尚未探测", "Not probed yet", "まだ確認していません", "아직 확인하지 않았습니다"}};

}  // namespace

ServiceStatus initial_service_status(const stores::DesktopState& desktop, std::uint16_t api_port) {
  ServiceStatus s;
  s.health = ServiceHealth::paused;
  s.enabled = desktop.desired_enabled;
  s.last_check = localized_text(kNotProbed);
  s.note = localized_text(kConnectionPaused);
  s.api_port = api_port;
  return s;
}

std::string make_instance_id() {
  return std::to_string(platform::current_process_id()) + "-" + std::to_string(now_unix_ms());
}

ServiceController::ServiceController(stores::RunProfile home_, stores::DesktopState desktop, std::uint16_t api_port)
    : home(std::move(home_)),
      instance_id(make_instance_id()),
      status_channel(initial_service_status(desktop, api_port)),
      desktop_state(std::move(desktop)),
      port(api_port) {}

ServiceController::~ServiceController() {
  // The start-up's sandbox check runs on the blocking pool with the log
  // and the data folder of this service: it ends with it (others may still
  // hold the exec runtime).
  if (exec) exec->end_deferred_sandbox_check();
}

}  // namespace qv::service
