#include "app/page_events.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "core/stores/log_records.h"
#include "support/scoped_env.h"

using namespace qv::stores;

namespace qv::app {
namespace {

struct Sent {
  std::string event;
  std::string payload;
};

// An emitter that keeps every event it is given, in order.
EmitEvent record_into(std::vector<Sent>& sent) {
  return [&sent](std::string_view e, const nlohmann::ordered_json& p) { sent.push_back({std::string(e), p.dump()}); };
}

TEST(ForwardBridgeLogs, EveryLineInOrderThenEndsWhenTheStoreCloses) {
  test::TempDir dir;
  auto store = open_log_store(dir / "server.log", "runtime");
  std::vector<Sent> sent;
  boost::asio::io_context io;
  boost::asio::co_spawn(io, forward_bridge_logs(store->record_channel.subscribe(), record_into(sent)),
                        boost::asio::detached);
  io.poll();
  write_app_log_line(*store, "info", "first");
  write_app_log_line(*store, "warning", "second");
  io.poll();
  store.reset();  // closes the channel: the task drains and ends
  io.run();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& s : sent) EXPECT_EQ(s.event, "bridge-log");
  auto first = nlohmann::ordered_json::parse(sent[0].payload);
  EXPECT_EQ(first.begin().key(), "seq");
  EXPECT_EQ(first["kind"], "runtime");
  EXPECT_NE(first["text"].get<std::string>().find("first"), std::string::npos);
  EXPECT_EQ(first["persisted"], true);
  EXPECT_EQ(nlohmann::json::parse(sent[1].payload)["seq"].get<std::uint64_t>(), first["seq"].get<std::uint64_t>() + 1);
}

TEST(ForwardBridgeLogs, FallingBehindSendsOneGapThenTheLinesStillHeld) {
  test::TempDir dir;
  auto store = open_log_store(dir / "audit.log", "audit");
  std::vector<Sent> sent;
  boost::asio::io_context io;
  auto lines = store->record_channel.subscribe();
  for (int i = 0; i < static_cast<int>(kLogChannelSlots) + 6; ++i) write_app_log_line(*store, "info", "line " + std::to_string(i));
  boost::asio::co_spawn(io, forward_bridge_logs(std::move(lines), record_into(sent)), boost::asio::detached);
  io.poll();
  store.reset();
  io.run();
  ASSERT_EQ(sent.size(), kLogChannelSlots + 1);
  EXPECT_EQ(sent[0].event, "bridge-log-gap");
  EXPECT_EQ(sent[0].payload, "null");
  EXPECT_NE(sent[1].payload.find("line 6"), std::string::npos);
  EXPECT_NE(sent.back().payload.find("line " + std::to_string(kLogChannelSlots + 5)), std::string::npos);
}

TEST(ForwardBridgeLogs, NothingIsForwardedOrKeptBeforeAPageListens) {
  test::TempDir dir;
  std::shared_ptr<LogStore> audit = open_log_store(dir / "audit.log", "audit");
  std::shared_ptr<LogStore> runtime = open_log_store(dir / "server.log", "runtime");
  Watch<bool> listening{false};
  std::vector<Sent> sent;
  boost::asio::io_context io;
  boost::asio::co_spawn(io, forward_bridge_logs_once_listened(listening, {audit, runtime}, record_into(sent)),
                        boost::asio::detached);
  io.poll();
  write_app_log_line(*audit, "info", "unseen audit");
  write_app_log_line(*runtime, "info", "unseen runtime");
  io.poll();
  EXPECT_TRUE(sent.empty());

  listening.set(true);
  io.poll();
  write_app_log_line(*runtime, "info", "seen runtime");
  write_app_log_line(*audit, "info", "seen audit");
  io.poll();
  audit.reset();
  runtime.reset();
  io.run();
  // No gap: the lines before the first listener were never held.
  ASSERT_EQ(sent.size(), 2u);
  std::string all = sent[0].payload + sent[1].payload;
  EXPECT_NE(all.find("seen runtime"), std::string::npos);
  EXPECT_NE(all.find("seen audit"), std::string::npos);
  EXPECT_EQ(all.find("unseen"), std::string::npos);
}

TEST(ForwardBridgeLogs, EndsWithoutSubscribingWhenNoPageEverListens) {
  test::TempDir dir;
  std::shared_ptr<LogStore> store = open_log_store(dir / "server.log", "runtime");
  Watch<bool> listening{false};
  bool forwarded = false;
  boost::asio::io_context io;
  boost::asio::co_spawn(io,
                        forward_bridge_logs_once_listened(listening, {store},
                                                          [&](std::string_view, const nlohmann::ordered_json&) {
                                                            forwarded = true;
                                                          }),
                        boost::asio::detached);
  io.poll();
  listening.close();
  io.run();  // returns: no forwarder was started on the store's channel
  write_app_log_line(*store, "info", "late");
  EXPECT_FALSE(forwarded);
}

}  // namespace
}  // namespace qv::app
