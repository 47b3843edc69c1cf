#include "app/page_events.h"

namespace qv::app {

nlohmann::ordered_json bridge_log_line_json(const BridgeLogLine& line) {
  nlohmann::ordered_json j;
  j["seq"] = line.seq;
  j["kind"] = line.kind;
  j["text"] = line.text;
  j["persisted"] = line.persisted;
  return j;
}

boost::asio::awaitable<void> forward_bridge_logs(BroadcastReceiver<BridgeLogLine> lines, EmitEvent emit) {
  for (;;) {
    auto r = co_await lines.async_recv();
    switch (r.status) {
      case Received<BridgeLogLine>::kValue:
        emit("bridge-log", bridge_log_line_json(*r.value));
        break;
      case Received<BridgeLogLine>::kLagged:
        emit("bridge-log-gap", nullptr);
        break;
      case Received<BridgeLogLine>::kClosed:
        co_return;
      case Received<BridgeLogLine>::kEmpty:
        break;
    }
  }
}

}  // namespace qv::app
