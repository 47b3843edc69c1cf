// Log lines to the page: one task per log store forwards every record of
// its live channel as "bridge-log" ({seq, kind, text, persisted}) and, when
// it fell behind and lines were overwritten, one "bridge-log-gap" (null)
// before going on with the oldest line still held. No batching, no delay;
// the task ends when the store's channel closes.
#pragma once

#include <functional>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/stores/log_store.h"
#include "core/base/broadcast.h"

namespace qv::app {

using EmitEvent = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

nlohmann::ordered_json bridge_log_line_json(const stores::BridgeLogLine& line);

boost::asio::awaitable<void> forward_bridge_logs(BroadcastReceiver<stores::BridgeLogLine> lines, EmitEvent emit);

}  // namespace qv::app
