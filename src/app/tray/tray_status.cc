#include "app/tray/tray_status.h"

#include <chrono>

#include "app/snapshot/desktop_snapshot.h"
#include "core/exec/exec_runtime.h"
#include "service/state/service_controller.h"
#include "service/provider_switch/registry.h"

namespace qv::app {

namespace {

bool switch_waits(service::ServiceController& c) {
  return c.switches && service::provider_switch::tunnel_switch_state(*c.switches).has_value();
}

}  // namespace

TrayInputs tray_inputs(service::ServiceController& c, std::optional<std::string> new_version) {
  TrayInputs in;
  in.language = c.desktop_state.read()->language;
  const service::ServiceStatus status = c.status_channel.get();
  in.health = std::string(service::service_health_name(status.health));
  in.enabled = status.enabled;
  in.note = status.note;
  in.new_version = std::move(new_version);
  in.switch_pending = switch_waits(c);
  if (c.exec) {
    in.pending_approvals = live_pending_approvals(*c.exec).size();
    const auto now = std::chrono::steady_clock::now();
    auto state = c.exec->lock();
    for (const auto& [token, grant] : state->grants)
      if (grant.deadline > now) in.grant_tiers.push_back(grant.tier == exec::TimedGrantTier::full ? "full" : "sandbox");
  }
  return in;
}

NotificationTarget notification_target(service::ServiceController& c, const std::string& action, std::optional<int> id) {
  if (id == 2002 || id == 2003) return NotificationTarget::main_window;
  if (id == 2001) return NotificationTarget::update_prompt;
  if (action != "tap") return NotificationTarget::none;
  if (c.exec && !live_pending_approvals(*c.exec).empty()) return NotificationTarget::main_window;
  if (switch_waits(c)) return NotificationTarget::main_window;
  return NotificationTarget::update_prompt;
}

}  // namespace qv::app
