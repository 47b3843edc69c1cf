// What the tray and a notification tap read of the running state: the
// tray's inputs from the controller (health, waiting approvals and switch
// request, active timed grants) and where a tapped notification leads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/tray/tray_texts.h"

namespace qv::service {
class ServiceController;
}

namespace qv::app {

// The tray's inputs from the controller's current state; `new_version` is
// the updater's known new release, if any.
TrayInputs tray_inputs(service::ServiceController& c, std::optional<std::string> new_version);

enum class NotificationTarget : std::uint8_t { none, main_window, update_prompt };

// Where the activation of a notification leads: the approval and switch
// notices (2002, 2003) open the window, the new-version one (2001) the
// update prompt; a plain tap on any other opens the window while an
// approval or a switch request waits, else the update prompt.
NotificationTarget notification_target(service::ServiceController& c, const std::string& action, std::optional<int> id);

}  // namespace qv::app
