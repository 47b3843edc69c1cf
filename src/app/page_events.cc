#include "app/page_events.h"

namespace qv::app {

nlohmann::ordered_json bridge_log_line_json(const stores::BridgeLogLine& line) {
  nlohmann::ordered_json j;
  j["seq"] = line.seq;
  j["kind"] = line.kind;
  j["text"] = line.text;
  j["persisted"] = line.persisted;
  return j;
}

boost::asio::awaitable<void> forward_bridge_logs(BroadcastReceiver<stores::BridgeLogLine> lines, EmitEvent emit) {
  for (;;) {
    auto r = co_await lines.async_recv();
    switch (r.status) {
      case Received<stores::BridgeLogLine>::Status::value:
        emit("bridge-log", bridge_log_line_json(*r.value));
        break;
      case Received<stores::BridgeLogLine>::Status::lagged:
        emit("bridge-log-gap", nullptr);
        break;
      case Received<stores::BridgeLogLine>::Status::closed:
        co_return;
      case Received<stores::BridgeLogLine>::Status::empty:
        break;
    }
  }
}

}  // namespace qv::app
