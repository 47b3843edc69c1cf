// The remote approval console switch: on, off and its mode, saved in the
// desktop state and applied to the approval runtime. Switching it off
// discards a pairing code that was being shown and ends the devices'
// console sessions; the console answers 404 while it is off.
#pragma once

#include <memory>
#include <utility>  // boost 1.74 awaitable.hpp uses std::exchange unincluded

#include <boost/asio/awaitable.hpp>

#include "core/base/result.h"
#include "core/stores/desktop_state.h"
#include "service/state/service_controller.h"

namespace qv::service {

// Under the service lock; one runtime log line; the window and tray
// refresh. Fails only when the desktop state cannot be saved.
boost::asio::awaitable<Status> set_remote_approval_config(std::shared_ptr<ServiceController> c, bool enabled,
                                                          stores::RemoteApprovalMode mode);

}  // namespace qv::service
