#include "service/state/velk_notice.h"

#include "core/stores/log_records.h"

namespace qv {

void notify_velk_connected(ServiceController& controller, const std::optional<std::string>& previous,
                           std::string_view name) {
  const std::string message = previous ? localize(ui_language(), kVelkNameSynced, *previous, name)
                                       : localize(ui_language(), kVelkConnected, name);
  if (controller.runtime_log) write_app_log_line(*controller.runtime_log, kLogInfo, message);
  controller.status_channel.mark_changed();
}

}  // namespace qv
