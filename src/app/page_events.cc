#include "app/page_events.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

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
      case Received<BridgeLogLine>::Status::value:
        emit("bridge-log", bridge_log_line_json(*r.value));
        break;
      case Received<BridgeLogLine>::Status::lagged:
        emit("bridge-log-gap", nullptr);
        break;
      case Received<BridgeLogLine>::Status::closed:
        co_return;
      case Received<BridgeLogLine>::Status::empty:
        break;
    }
  }
}

boost::asio::awaitable<void> forward_bridge_logs_once_listened(const Watch<bool>& listening,
                                                               std::vector<std::weak_ptr<LogStore>> stores,
                                                               EmitEvent emit) {
  for (;;) {
    auto [on, seen] = listening.snapshot();
    if (on) break;
    if ((co_await listening.async_wait(seen)).status == WatchStatus::closed) co_return;
  }
  std::vector<BroadcastReceiver<BridgeLogLine>> subscriptions;
  for (const auto& weak : stores)
    if (auto store = weak.lock()) subscriptions.push_back(store->record_channel.subscribe());
  auto ex = co_await boost::asio::this_coro::executor;
  for (auto& lines : subscriptions) boost::asio::co_spawn(ex, forward_bridge_logs(std::move(lines), emit), boost::asio::detached);
}

}  // namespace qv::app
