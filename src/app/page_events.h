// Log lines to the page: one task per log store forwards every record of
// its live channel as "bridge-log" ({seq, kind, text, persisted}) and, when
// it fell behind and lines were overwritten, one "bridge-log-gap" (null)
// before going on with the oldest line still held. No batching, no delay;
// the task ends when the store's channel closes.
//
// Nobody sees those events before a page listens (a window's view or the
// page bridge), and a window's page reads the recent lines back when it
// loads: `forward_bridge_logs_once_listened` waits for that first listener
// and only then subscribes, so a tray-only session does no work per log
// line (the channel keeps nothing without a receiver).
#pragma once

#include <functional>
#include <memory>
#include <vector>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/stores/log_store.h"
#include "core/base/broadcast.h"
#include "core/base/watch.h"

namespace qv::app {

using EmitEvent = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

nlohmann::ordered_json bridge_log_line_json(const BridgeLogLine& line);

boost::asio::awaitable<void> forward_bridge_logs(BroadcastReceiver<BridgeLogLine> lines, EmitEvent emit);

// Waits until `listening` holds true, then subscribes to each store still
// alive, in the order given (all before any line is forwarded), and starts
// one `forward_bridge_logs` per store on this coroutine's executor. Ends
// without subscribing when `listening` closes first.
boost::asio::awaitable<void> forward_bridge_logs_once_listened(const Watch<bool>& listening,
                                                               std::vector<std::weak_ptr<LogStore>> stores,
                                                               EmitEvent emit);

}  // namespace qv::app
