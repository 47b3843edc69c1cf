// Changing the tunnel provider of the running connection, and the desktop
// decision on an agent's switch request.
//
// switch_provider holds the service lock for the whole switch: it stops
// the service, saves the new provider, starts again, and when the start
// fails puts the old provider back and restarts the old connection. A
// confirmed request is applied by a detached task 500 ms after the
// confirmation; the registry keeps it `applying` meanwhile, so no second
// request can be applied at the same time.
#pragma once

#include <memory>
#include <string>
#include <utility>  // boost 1.74 awaitable.hpp uses std::exchange unincluded

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "core/stores/desktop_state.h"
#include "service/state/service_controller.h"

namespace qv::service::provider_switch {

// Validation first (no lock); then as described above. Failures: the
// validation, stop or save text, or "Switch failed: {}; {}" with the start
// failure and whether the original connection came back.
boost::asio::awaitable<Status> switch_provider(std::shared_ptr<ServiceController> c, stores::ProviderSettings next,
                                               bool keep_https_port);

// The window's decision. True when a waiting request with this id was
// decided: a denial ends it at once, an approval marks it `applying`,
// writes the audit entry and the log line and spawns the apply task on the
// caller's executor.
boost::asio::awaitable<bool> resolve_connection_switch(std::shared_ptr<ServiceController> c, std::string id,
                                                       bool approve);

}  // namespace qv::service::provider_switch
