/*
 * Checks the command table, the registry that ties a body to a name of that table, and the
 * dispatcher that runs the body. The table fixes a name and its run mode, the registry compares
 * each registration with it, and the dispatcher turns a name and a JSON text into one
 * CommandAnswer. Bodies run on a thread pool made by each test, so an answer comes back through a
 * promise and the pool is joined at the end.
 */
#include "app/commands/registry.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <future>
#include <set>
#include <thread>
#include <string>

namespace qv::app {
namespace {

TEST(CommandTable, HoldsEachNameOnceInOrderWithTheTablesRunModes) {
  auto table = command_table();
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_TRUE(names.insert(table[i].name).second) << table[i].name;
    // The strict comparison of neighbours proves the whole table sorted; the first entry has no
    // neighbour before it.
    if (i > 0) {
      EXPECT_LT(table[i - 1].name, table[i].name);
    }
  }
  struct Case {
    const char* name;
    bool known;
    RunMode mode;
  };
  // For the two unknown names the mode is a filler, read by no check; "Get_snapshot" shows that
  // the lookup minds case.
  const Case cases[] = {
      {"get_snapshot", true, RunMode::sync},          {"toggle_connection", true, RunMode::async},
      {"resolve_exec_approval", true, RunMode::sync}, {"search_local_files", true, RunMode::async},
      {"open_agent_token", false, RunMode::sync},     {"Get_snapshot", false, RunMode::sync},
  };
  for (const auto& c : cases) {
    const CommandSpec* s = find_command_spec(c.name);
    ASSERT_EQ(s != nullptr, c.known) << c.name;
    if (s) {
      EXPECT_EQ(s->mode, c.mode) << c.name;
    }
  }
}

// Every family registers only names of the table with the table's run
// mode (a mismatch ends the process), every name has a body, and
// registering reads no state.
TEST(CommandRegistry, EveryFamilyRegistersTableNamesInTheirRunMode) {
  boost::asio::thread_pool pool{1};
  CommandDispatcher dispatcher(pool.get_executor());
  CommandRegistry registry(dispatcher, CommandEnv{});
  register_all_commands(registry);
  // A table name no family registers would reach the page as "not found".
  for (const CommandSpec& spec : command_table()) EXPECT_TRUE(dispatcher.has(spec.name)) << spec.name << " has no body";
  pool.join();
}

// Async bodies answer from the runtime (coroutines) or the blocking pool,
// argument errors included; nothing answers twice.
TEST(CommandRegistry, AsyncAndBlockingBodiesAnswerOnceOffTheCallingThread) {
  boost::asio::thread_pool pool{2};
  CommandDispatcher dispatcher(pool.get_executor());
  CommandRegistry registry(dispatcher, CommandEnv{});
  // The body answers the hash of the thread it runs on, which the test later compares with its own
  // thread's hash.
  registry.blocking("rebuild_search_index", [](const CommandArgs&) -> Result<nlohmann::json> {
    return nlohmann::json(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  });
  registry.async("toggle_connection", [](CommandArgs args) -> boost::asio::awaitable<Result<CommandValue>> {
    QV_CO_ARG(enable, args.required<bool>("enable"));
    co_return nlohmann::json{{"enable", enable}};
  });
  auto call = [&](std::string_view name, std::string_view body) {
    // The promise lives on this stack frame and the callback holds a reference to it, so f.get()
    // must wait for the answer before the frame ends. A second set_value on one promise would
    // throw.
    std::promise<CommandAnswer> p;
    auto f = p.get_future();
    EXPECT_TRUE(dispatcher.invoke(name, body, [&p](CommandAnswer a) { p.set_value(std::move(a)); }));
    return f.get();
  };
  auto rebuilt = call("rebuild_search_index", "{}");
  ASSERT_TRUE(rebuilt.ok) << rebuilt.body;
  EXPECT_NE(rebuilt.body, nlohmann::json(std::hash<std::thread::id>{}(std::this_thread::get_id())).dump());
  auto on = call("toggle_connection", R"({"enable":true})");
  EXPECT_TRUE(on.ok);
  EXPECT_EQ(on.body, R"({"enable":true})");
  // The key is "enabled" where the body asks for "enable", so the answer must name the missing
  // key.
  auto missing = call("toggle_connection", R"({"enabled":true})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.body,
            "invalid args `enable` for command `toggle_connection`: command toggle_connection missing required key enable");
  // Valid JSON, but an array has no named arguments to read.
  auto raw = call("toggle_connection", "[1]");
  EXPECT_FALSE(raw.ok);
  pool.join();
}

TEST(CommandRegistryDeath, ANameOutsideTheTableOrInTheOtherModeEndsTheProgram) {
  boost::asio::thread_pool pool{1};
  CommandDispatcher dispatcher(pool.get_executor());
  CommandRegistry registry(dispatcher, CommandEnv{});
  auto body = [](const CommandArgs&) -> Result<nlohmann::json> { return nullptr; };
  EXPECT_DEATH(registry.sync("open_agent_token", body), "not in the command table");
  EXPECT_DEATH(registry.sync("toggle_connection", body), "other run mode");
  EXPECT_DEATH(registry.blocking("get_snapshot", body), "other run mode");
  // EXPECT_DEATH runs its statement in a child process, so the registrations above left this
  // registry unchanged. The first get_status must therefore happen here, in the parent, for the
  // next one to be a duplicate.
  registry.sync("get_status", body);
  EXPECT_DEATH(registry.sync("get_status", body), "registered twice");
  pool.join();
}

}  // namespace
}  // namespace qv::app
