#include "service/state/device_name_confirm.h"

#include "core/base/digest.h"

namespace qv::service {

Result<bool> confirm_device_name_update(ServiceController& controller, std::string_view update_id) {
  {
    auto live = controller.desktop_state.write();
    const auto& update = live->device_name_update;
    if (!update || update->id.size() != update_id.size() || !constant_time_equal(update->id, update_id))
      return false;
    if (!update->pending) return true;
    DesktopState copy = *live;
    copy.device_name_update->pending = false;
    if (auto saved = save_desktop_state(controller.home.data_dir, copy); !saved)
      return std::unexpected(saved.error());
    *live = std::move(copy);
  }
  controller.status_channel.mark_changed();
  return true;
}

Status confirm_device_name_command(ServiceController& controller, std::string_view update_id) {
  auto matched = confirm_device_name_update(controller, update_id);
  if (!matched) return std::unexpected(matched.error());
  if (!*matched) return fail(localized_text(kDeviceRenameSuperseded));
  return {};
}

}  // namespace qv::service
