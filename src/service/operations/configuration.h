// Putting a new config.json into service, and the legacy surface's file
// token.
//
// A new BridgeConfig is validated, saved, swapped into the ApiState and,
// when the connection should run, served by restarting the local API; a
// failed restart rolls back to the old record. Everything after the
// validation runs under the service lock. The file token changes only
// under the ApiState's legacy token gate, file first, so a failed write
// leaves the old token valid on disk and in memory.
#pragma once

#include <memory>
#include <string>
#include <utility>  // boost 1.74 awaitable.hpp uses std::exchange unincluded

#include <boost/asio/awaitable.hpp>

#include "core/stores/bridge_config.h"
#include "service/state/service_controller.h"
#include "core/base/result.h"

namespace qv::service::operations {

// Every root an existing absolute folder reached without a link.
Status check_config_roots(const stores::BridgeConfig& config);

// Roots checked, config.json written, then the live record replaced.
Status apply_bridge_config(api::ApiState& api, const stores::BridgeConfig& config);

// The whole activation; the caller holds no lock. Outside production the
// port is forced to the development port.
boost::asio::awaitable<Status> apply_config_with_rollback(std::shared_ptr<ServiceController> controller,
                                                          stores::BridgeConfig config);

// Installs `token` as the legacy token, masked in the audit log first.
void set_file_token(api::ApiState& api, std::string token);
// A fresh token written to `token` and installed; blocking.
Status write_file_token(api::ApiState& api);

// The window command `rotate_file_token`, under the service lock; the
// command `save_config` is apply_config_with_rollback itself.
boost::asio::awaitable<Status> rotate_file_token(std::shared_ptr<ServiceController> controller);

}  // namespace qv::service::operations
