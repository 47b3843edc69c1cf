#include "service/state/velk_notice.h"

#include <chrono>

#include "core/base/time.h"
#include "core/stores/log_records.h"

namespace qv::service {

namespace {

constexpr std::chrono::seconds kVerifiedPublishInterval{60};

}  // namespace

void notify_velk_connected(ServiceController& controller, const std::optional<std::string>& previous,
                           std::string_view name) {
  const LocalizedText message = previous ? localize_all(kVelkNameSynced, *previous, name)
                                         : localize_all(kVelkConnected, name);
  if (controller.runtime_log) stores::write_app_log_line(*controller.runtime_log, stores::kLogInfo, message);
  controller.status_channel.mark_changed();
}

void publish_verified_agent(ServiceController& controller, bool first_use) {
  // Every agent request passes here: the three fields, not a copy of the status.
  bool publish = first_use || controller.status_channel.read([](const ServiceStatus& s) {
    return s.api_up && s.funnel_up && !s.agent_peer_verified_at;
  });
  {
    auto last = controller.last_verified_publish.lock();
    const auto now = std::chrono::steady_clock::now();
    if (!publish) publish = !*last || now - **last >= kVerifiedPublishInterval;
    if (!publish) return;
    *last = now;
  }
  const std::string stamp = now_rfc3339_utc();
  controller.status_channel.modify([&](ServiceStatus& s) {
    if (s.api_up && s.funnel_up) s.agent_peer_verified_at = stamp;
  });
}

}  // namespace qv::service
