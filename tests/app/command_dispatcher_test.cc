/*
 * Checks how commands are looked up by name, how their JSON arguments are read and on which thread
 * they run. Invoke returns false for an unknown name; otherwise the answer reaches the callback,
 * inside the call for a sync command and from the pool for an async one. A handler's error and its
 * result both arrive as a CommandAnswer, told apart by ok.
 */
#include "app/base/command_dispatcher.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <future>
#include <thread>

namespace qv::app {
namespace {

// Registers one async and two sync commands. The first two note their thread in ran_on, but only
// after their arguments were read, so an unset ran_on proves that the body did not run.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : commands(pool.get_executor()) {
    commands.add("abort_exec_job", RunMode::async, [this](const CommandArgs& a) -> Result<nlohmann::json> {
      auto id = a.required<std::string>("jobId");
      if (!id) return std::unexpected(id.error());
      ran_on = std::this_thread::get_id();
      return *id == "j1";
    });
    commands.add("get_logs", RunMode::sync, [this](const CommandArgs& a) -> Result<nlohmann::json> {
      auto kind = a.required<std::string>("kind");
      if (!kind) return std::unexpected(kind.error());
      auto after = a.optional<std::uint64_t>("after");
      if (!after) return std::unexpected(after.error());
      ran_on = std::this_thread::get_id();
      // A missing or null "after" is written back as null, which makes the two look alike in the
      // answer.
      return nlohmann::json{{"kind", *kind}, {"after", after->has_value() ? nlohmann::json(**after) : nullptr}};
    });
    commands.add("fails", RunMode::sync, [](const CommandArgs&) -> Result<nlohmann::json> { return fail("nope"); });
  }
  // Waits for the pool first, because the async handler captures this and writes ran_on, which is
  // destroyed before the pool.
  ~DispatcherTest() override { pool.join(); }

  // Blocks until the answer is there, so it serves sync and async commands alike. Use it for
  // registered names only: an unknown one is never answered and the wait would not end.
  CommandAnswer call(std::string_view name, std::string_view args) {
    std::promise<CommandAnswer> p;
    auto f = p.get_future();
    bool handled = commands.invoke(name, args, [&p](CommandAnswer a) { p.set_value(std::move(a)); });
    EXPECT_TRUE(handled);
    return f.get();
  }

  // Declared before commands, whose construction takes the pool's executor.
  boost::asio::thread_pool pool{2};
  CommandDispatcher commands;
  std::thread::id ran_on;
};

TEST_F(DispatcherTest, UnknownNamesAreNotHandledAndNeverAnswered) {
  bool answered = false;
  EXPECT_FALSE(commands.invoke("open_agent_token", "{}", [&](CommandAnswer) { answered = true; }));
  // Names are matched with their case, so "Get_logs" is as unknown as a name that was never added.
  EXPECT_FALSE(commands.invoke("Get_logs", "{}", [&](CommandAnswer) { answered = true; }));
  EXPECT_FALSE(answered);
  EXPECT_EQ(command_not_found("open_agent_token"), "command open_agent_token not found");
}

TEST_F(DispatcherTest, SyncCommandsAnswerInsideTheCallOnTheCallingThread) {
  bool answered = false;
  commands.invoke("get_logs", R"({"kind":"audit"})", [&](CommandAnswer a) {
    answered = true;
    EXPECT_TRUE(a.ok) << a.body;
    EXPECT_EQ(a.body, R"({"after":null,"kind":"audit"})");
  });
  // Checked right after invoke without waiting, which shows that the answer came before the call
  // returned.
  EXPECT_TRUE(answered);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST_F(DispatcherTest, AsyncCommandsRunOnTheRuntime) {
  auto a = call("abort_exec_job", R"({"jobId":"j1"})");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.body, "true");
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST_F(DispatcherTest, ArgumentErrorsNameTheKeyAndRunNothing) {
  struct Case {
    const char* command;
    const char* args;
    const char* expected;
  };
  // The first row spells the key job_id instead of jobId and so counts as missing. Where a value
  // has the wrong type only the start of the message is fixed. Arguments that are not a JSON
  // object name no key at all.
  const Case cases[] = {
      {"abort_exec_job", R"({"job_id":"j1"})",
       "invalid args `jobId` for command `abort_exec_job`: command abort_exec_job missing required key jobId"},
      {"get_logs", R"({"kind":"audit","after":"5"})", "invalid args `after` for command `get_logs`: "},
      {"get_logs", R"({"kind":7})", "invalid args `kind` for command `get_logs`: "},
      {"get_logs", R"({"kind":"audit","after":-1})", "invalid args `after` for command `get_logs`: "},
      {"get_logs", R"({"kind":"audit","after":1.5})", "invalid args `after` for command `get_logs`: "},
      {"get_logs", "[1,2]", "invalid args for command `get_logs`: the arguments must be one JSON object"},
      {"get_logs", "\x01\x02raw", "invalid args for command `get_logs`: the arguments must be one JSON object"},
  };
  for (const auto& c : cases) {
    // Reset for each case, as an earlier command may have left its thread here.
    ran_on = {};
    auto a = call(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.args;
    EXPECT_TRUE(a.body.starts_with(c.expected)) << a.body;
    EXPECT_EQ(ran_on, std::thread::id{}) << c.args;
  }
}

TEST_F(DispatcherTest, OptionalArgumentsAcceptMissingAndNullAndIgnoreUnreadKeys) {
  EXPECT_EQ(call("get_logs", R"({"kind":"runtime","after":null,"extra":1})").body, R"({"after":null,"kind":"runtime"})");
  EXPECT_EQ(call("get_logs", R"({"kind":"runtime","after":12})").body, R"({"after":12,"kind":"runtime"})");
  // Empty text is not read as an empty object; the call fails.
  auto none = call("get_logs", "");
  EXPECT_FALSE(none.ok);
}

TEST_F(DispatcherTest, BodyErrorsPassThroughUnchanged) {
  auto a = call("fails", "{}");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.body, "nope");
}

TEST_F(DispatcherTest, CallsOfOneAsyncCommandAreNeitherMergedNorQueued) {
  std::vector<std::future<CommandAnswer>> answers;
  // Sized in advance, since the callbacks keep references to the elements and growth would move
  // them.
  std::vector<std::promise<CommandAnswer>> promises(8);
  for (auto& p : promises) {
    answers.push_back(p.get_future());
    commands.invoke("abort_exec_job", R"({"jobId":"j2"})", [&p](CommandAnswer a) { p.set_value(std::move(a)); });
  }
  // "j2" is not the id the handler looks for, so each of the eight calls gets its own "false",
  // though the pool has only two threads.
  for (auto& f : answers) EXPECT_EQ(f.get().body, "false");
}

}  // namespace
}  // namespace qv::app
