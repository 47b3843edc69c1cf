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

// A page that, as the window does, takes what waits in its outbox and
// settles until nothing is left; `wakes` counts the outbox's calls.
struct Page {
  explicit Page(std::size_t capacity = kPageLogBacklog)
      : outbox(std::make_shared<PageLogOutbox>(capacity, [this] { ++wakes; })) {}
  void deliver() {
    do {
      for (auto& e : outbox->take()) sent.push_back({e.first, e.second});
    } while (outbox->settle());
  }
  int wakes = 0;
  std::vector<Sent> sent;
  std::shared_ptr<PageLogOutbox> outbox;
};

TEST(ForwardBridgeLogs, EveryLineInOrderThenEndsWhenTheStoreCloses) {
  test::TempDir dir;
  auto store = open_log_store(dir / "server.log", "runtime");
  Page page;
  boost::asio::io_context io;
  boost::asio::co_spawn(io, forward_bridge_logs(store->record_channel.subscribe(), page.outbox),
                        boost::asio::detached);
  io.poll();
  write_app_log_line(*store, "info", "first");
  write_app_log_line(*store, "warning", "second");
  io.poll();
  store.reset();  // closes the channel: the task drains and ends
  io.run();
  page.deliver();
  const auto& sent = page.sent;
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
  Page page(kLogChannelSlots);
  boost::asio::io_context io;
  auto lines = store->record_channel.subscribe();
  for (int i = 0; i < static_cast<int>(kLogChannelSlots) + 6; ++i) write_app_log_line(*store, "info", "line " + std::to_string(i));
  boost::asio::co_spawn(io, forward_bridge_logs(std::move(lines), page.outbox), boost::asio::detached);
  io.poll();
  store.reset();
  io.run();
  page.deliver();
  const auto& sent = page.sent;
  ASSERT_EQ(sent.size(), kLogChannelSlots + 1);
  EXPECT_EQ(sent[0].event, "bridge-log-gap");
  EXPECT_EQ(sent[0].payload, "null");
  EXPECT_NE(sent[1].payload.find("line 6"), std::string::npos);
  EXPECT_NE(sent.back().payload.find("line " + std::to_string(kLogChannelSlots + 5)), std::string::npos);
  EXPECT_EQ(page.outbox->lost(), 6u);
}

// A page that stops taking (its script busy, its view gone) holds the
// outbox's few lines, however many the logs write; it is woken once and,
// when it takes again, told of the loss before the newest lines.
TEST(ForwardBridgeLogs, AStalledPageHoldsABoundedBacklogAndIsToldOfTheLoss) {
  test::TempDir dir;
  auto store = open_log_store(dir / "audit.log", "audit");
  constexpr std::size_t kCapacity = 8, kWritten = 1000;
  Page page(kCapacity);
  boost::asio::io_context io;
  // Without rests: the forwarder takes every line as it comes.
  boost::asio::co_spawn(io, forward_bridge_logs(store->record_channel.subscribe(), page.outbox, std::chrono::milliseconds(0)),
                        boost::asio::detached);
  io.poll();
  for (std::size_t i = 0; i < kWritten; ++i) {
    write_app_log_line(*store, "info", "line " + std::to_string(i));
    io.poll();  // the forwarder keeps up with the store; the page does not
    ASSERT_LE(page.outbox->waiting(), kCapacity);
  }
  EXPECT_EQ(page.wakes, 1) << "a woken page that has not taken yet is not woken again";
  EXPECT_EQ(page.outbox->waiting(), kCapacity);
  EXPECT_EQ(page.outbox->lost(), kWritten - kCapacity);

  page.deliver();
  ASSERT_EQ(page.sent.size(), kCapacity + 1);
  EXPECT_EQ(page.sent[0].event, "bridge-log-gap");
  EXPECT_NE(page.sent[1].payload.find("line " + std::to_string(kWritten - kCapacity)), std::string::npos);
  EXPECT_NE(page.sent.back().payload.find("line " + std::to_string(kWritten - 1)), std::string::npos);

  // Settled idle: the next line wakes the page again, with no gap.
  write_app_log_line(*store, "info", "after");
  io.poll();
  EXPECT_EQ(page.wakes, 2);
  page.sent.clear();
  page.deliver();
  ASSERT_EQ(page.sent.size(), 1u);
  EXPECT_EQ(page.sent[0].event, "bridge-log");
  store.reset();
  io.run();
}

// A forwarder resting after a line finds the lines written meanwhile in
// its channel: they follow in order, none lost, and the task still ends
// once the store closes.
TEST(ForwardBridgeLogs, LinesWrittenDuringARestFollowItTogether) {
  test::TempDir dir;
  auto store = open_log_store(dir / "audit.log", "audit");
  Page page;
  boost::asio::io_context io;
  boost::asio::co_spawn(io, forward_bridge_logs(store->record_channel.subscribe(), page.outbox, std::chrono::milliseconds(20)),
                        boost::asio::detached);
  io.poll();
  write_app_log_line(*store, "info", "line 0");
  io.poll();
  ASSERT_EQ(page.wakes, 1);
  page.deliver();
  for (int i = 1; i <= 5; ++i) write_app_log_line(*store, "info", "line " + std::to_string(i));
  store.reset();
  io.run();
  page.deliver();
  ASSERT_EQ(page.sent.size(), 6u);
  for (int i = 0; i <= 5; ++i) {
    EXPECT_EQ(page.sent[i].event, "bridge-log");
    EXPECT_NE(page.sent[i].payload.find("line " + std::to_string(i)), std::string::npos) << i;
  }
}

TEST(ForwardBridgeLogs, NothingIsForwardedOrKeptBeforeAPageListens) {
  test::TempDir dir;
  std::shared_ptr<LogStore> audit = open_log_store(dir / "audit.log", "audit");
  std::shared_ptr<LogStore> runtime = open_log_store(dir / "server.log", "runtime");
  Watch<bool> listening{false};
  Page page;
  boost::asio::io_context io;
  boost::asio::co_spawn(io, forward_bridge_logs_once_listened(listening, {audit, runtime}, page.outbox),
                        boost::asio::detached);
  io.poll();
  write_app_log_line(*audit, "info", "unseen audit");
  write_app_log_line(*runtime, "info", "unseen runtime");
  io.poll();
  EXPECT_EQ(page.wakes, 0);

  listening.set(true);
  io.poll();
  write_app_log_line(*runtime, "info", "seen runtime");
  write_app_log_line(*audit, "info", "seen audit");
  io.poll();
  audit.reset();
  runtime.reset();
  io.run();
  page.deliver();
  // No gap: the lines before the first listener were never held.
  const auto& sent = page.sent;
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
  Page page;
  boost::asio::io_context io;
  boost::asio::co_spawn(io, forward_bridge_logs_once_listened(listening, {store}, page.outbox), boost::asio::detached);
  io.poll();
  listening.close();
  io.run();  // returns: no forwarder was started on the store's channel
  write_app_log_line(*store, "info", "late");
  EXPECT_EQ(page.wakes, 0);
}

}  // namespace
}  // namespace qv::app
