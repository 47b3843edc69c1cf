// The settings page's changes of the desktop record: the UI language, the
// computer's device name (with the request that the assistant adopts it)
// and the window and notification preferences. Each follows the record's
// change protocol: a copy changed under the write lock, saved, and put in
// place only when the save succeeded.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>  // boost 1.74 awaitable.hpp uses std::exchange unincluded

#include <boost/asio/awaitable.hpp>

#include "core/stores/desktop_state.h"
#include "service/state/service_controller.h"
#include "core/base/language.h"
#include "core/base/result.h"

namespace qv::service::operations {

// 1 to 32 characters, no space first or last, each Alphabetic, an ASCII
// digit, a space, "-" or "_". No trimming.
bool validate_device_name(std::string_view name);

// Under the service lock: the record saved with the new language, then
// the process-wide UI language set. The caller rebuilds the tray and the
// window title afterwards.
boost::asio::awaitable<Status> set_language(std::shared_ptr<ServiceController> controller, Language language);

// The device-name update in force afterwards (none, or its id and whether
// it is pending). Refuses a name that breaks the rule, and any change
// while the stored record does not read cleanly.
Result<std::optional<stores::DeviceNameUpdate>> save_device_name(ServiceController& controller, std::string_view name,
                                                         bool update_velk);
// {"id", "pending"} or null.
nlohmann::ordered_json device_name_update_json(const std::optional<stores::DeviceNameUpdate>& update);

struct PreferenceChanges {
  std::optional<bool> close_to_tray;
  std::optional<bool> start_minimized;
  std::optional<bool> update_notifications_enabled;
};
// Under the service lock; rewrites the file even when nothing differs,
// and replaces a stored file that does not read (a copy is kept beside).
boost::asio::awaitable<Status> save_preferences(std::shared_ptr<ServiceController> controller,
                                                PreferenceChanges changes);

}  // namespace qv::service::operations
