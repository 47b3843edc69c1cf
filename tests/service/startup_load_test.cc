/*
 * Loads a complete service controller from a temporary home and checks how the files found there,
 * whether sound, damaged, absent or replaced by a FIFO, decide the settings in force. A test puts
 * its files in place first and calls load() after that, because the load is what reads them. The
 * outcome is then judged from three sides: the members of the controller, the text of server.log,
 * and the files on disk, which show what the load wrote and what it left alone.
 */
#include "service/startup_load.h"

#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/access/access_runtime.h"
#include "core/api/api_state.h"
#include "core/stores/startup_files.h"
#include "core/stores/startup_messages.h"
#include "core/exec/exec_runtime.h"
#include "core/console/approval_runtime.h"
#include "support/scoped_env.h"

using namespace qv::exec;

using namespace qv::stores;

namespace qv::service {
namespace {

namespace fs = std::filesystem;

// The home is a subfolder that does not exist until a write helper creates it, so a test that
// writes nothing sees a true first start.
class StartupLoadTest : public ::testing::Test {
 protected:
  // Some expectations are literal English sentences, so the language is fixed before any load.
  // Setting it again in the destructor keeps a change made during one test from reaching the next.
  StartupLoadTest() { set_ui_language(Language::en); }
  ~StartupLoadTest() override { set_ui_language(Language::en); }

  // The profile takes home_ as it stands at the call, so a test can point home_ at another folder
  // and load again.
  std::shared_ptr<ServiceController> load(ProfileKind kind = ProfileKind::production) {
    return load_service_controller(RunProfile{kind, home_});
  }
  fs::path path(const fs::path& name) const { return home_ / name; }
  void write(const fs::path& name, const std::string& text) {
    fs::create_directories(home_);
    test::write_all(path(name), text);
  }
  // config.json with one root that exists.
  void write_config() {
    // The folder has to exist: a config.json whose only root is missing is treated as unreadable,
    // as the test with the "gone" root shows.
    fs::create_directories(home_ / "shared");
    write("config.json", nlohmann::json{{"port", 18790}, {"roots", {{"shared", (home_ / "shared").string()}}}}.dump());
  }
  // A missing log reads as empty text, so a check that some string is absent also passes when
  // nothing was logged at all.
  std::string runtime_log() const { return fs::exists(path("server.log")) ? test::read_all(path("server.log")) : ""; }

  // Keep this before home_: members are initialised in the order of declaration, and home_ is
  // built from it.
  test::TempDir dir_;
  fs::path home_ = dir_ / "home";
};

TEST_F(StartupLoadTest, FreshProductionHomeAsksForAFolderAndLogsNoError) {
  auto c = load();
  EXPECT_TRUE(c->fresh_install);
  EXPECT_EQ(c->setup_message.copy(), localized_text(kSetupChooseFolder));
  // The quotes belong to the search: it finds error as a whole JSON string, such as the level of a
  // record, and not the bare word inside a message.
  EXPECT_EQ(runtime_log().find("\"error\""), std::string::npos) << runtime_log();
  EXPECT_FALSE(fs::exists(path("config.json")));
  EXPECT_FALSE(fs::exists(path("token")));
  EXPECT_FALSE(fs::exists(path("desktop-state.json")));
  // The live configuration is the safe one; the legacy token is random
  // and only in memory.
  BridgeConfig live = api::read_api_state(*c->api_state);
  EXPECT_EQ(live.port, 18790);
  EXPECT_TRUE(live.read_only);
  EXPECT_TRUE(live.roots.empty());
  EXPECT_EQ(c->api_state->legacy_token().size(), 43u);
  // Without a token file the flag stays false, although a token exists in memory. The test with a
  // stored token expects true.
  EXPECT_FALSE(c->legacy_credential_installed.load());
  EXPECT_EQ(c->exec->scratch_dir(), path("exec-tmp"));
  EXPECT_EQ(c->exec->approval_timeout_sec(), 180u);
  EXPECT_TRUE(c->api_state->service_hooks());
  // The API state and the controller have to hold the same exec runtime, and below the same log;
  // two separate objects would let the console and the API see different states.
  EXPECT_EQ(c->api_state->exec_runtime(), c->exec);
  EXPECT_EQ(c->api_state->runtime_log(), c->runtime_log);
  EXPECT_EQ(c->status_channel.get().health, ServiceHealth::paused);
}

// This file is valid JSON with a root entry, so the refusal comes from the missing folder alone.
// The line in the log therefore carries the kind Other and not a parse error.
TEST_F(StartupLoadTest, ConfigWithoutAnyExistingFolderIsLoggedWithItsKind) {
  write("config.json", nlohmann::json{{"roots", {{"gone", (home_ / "gone").string()}}}}.dump());
  auto c = load();
  EXPECT_EQ(c->setup_message.copy(), localized_text(kSetupConfigUnreadable));
  EXPECT_FALSE(c->config_loaded);
  EXPECT_NE(runtime_log().find("Startup configuration check failed: " + localized_text(kSetupConfigUnreadable) +
                               " (config=Other)"),
            std::string::npos)
      << runtime_log();
}

// Both files are damaged at once. The message shown is the one for the desktop state, while the
// part in brackets still describes config.json, whose text stops inside the object and so gives
// UnexpectedEof.
TEST_F(StartupLoadTest, CorruptDesktopStateWinsAndTheLineCarriesTheConfigDetail) {
  write("desktop-state.json", "{not json");
  write("config.json", "{\"port\": 1,");
  auto c = load();
  const std::string message = *c->setup_message.copy();
  EXPECT_EQ(message, "The desktop state is corrupted; repair or restore the configuration first");
  EXPECT_NE(runtime_log().find("Startup configuration check failed: " + message + " (config=UnexpectedEof)"),
            std::string::npos)
      << runtime_log();
  EXPECT_EQ(test::read_all(path("desktop-state.json")), "{not json") << "a damaged file is never rewritten";
  EXPECT_EQ(test::read_all(path("config.json")), "{\"port\": 1,");
}

// The desktop state lacks the legacy_api_enabled key, so the load derives the switch from a usable
// config.json together with a token file. Since the stored text stays as it was, the next start
// has to derive it again.
TEST_F(StartupLoadTest, WorkingLegacySetupWithoutTheSwitchKeyTurnsTheLegacyInterfaceOn) {
  write_config();
  write("token", "legacy-secret-value");
  write("desktop-state.json", R"({"schema_version": 1})");
  auto c = load();
  EXPECT_TRUE(c->desktop_state.read()->legacy_api_enabled);
  EXPECT_TRUE(c->api_state->legacy_api_enabled.load());
  EXPECT_TRUE(c->legacy_ready);
  EXPECT_TRUE(c->legacy_credential_installed.load());
  EXPECT_EQ(c->api_state->legacy_token(), "legacy-secret-value");
  EXPECT_EQ(c->setup_message.copy(), std::nullopt);
  EXPECT_EQ(test::read_all(path("desktop-state.json")), R"({"schema_version": 1})") << "only in memory";
}

// Provisioning writes config.json and token itself; that pair is no legacy
// setup to keep on, on the first start or any later one. A development home
// the user set up that way before still keeps its legacy interface.
TEST_F(StartupLoadTest, FreshDevelopmentHomeStartsWithTheLegacyInterfaceOff) {
  // The second round runs on the files the first one left. That is the harder case: config.json
  // and token now exist and look just like a legacy setup.
  for (int start = 1; start <= 2; ++start) {
    auto c = load(ProfileKind::development);
    EXPECT_TRUE(c->legacy_ready) << "start " << start;
    EXPECT_FALSE(c->desktop_state.read()->legacy_api_enabled) << "start " << start;
    EXPECT_FALSE(c->api_state->legacy_api_enabled.load()) << "start " << start;
  }
  // The false stored here is what tells this home from the one below, which has the same pair of
  // files but no desktop state.
  EXPECT_FALSE(nlohmann::json::parse(test::read_all(path("desktop-state.json"))).at("legacy_api_enabled").get<bool>());

  test::TempDir other;
  // From here on the helpers work in the second folder. It is declared before the controller c
  // below and so outlives it.
  home_ = other / "home";
  write_config();
  write("token", "legacy-secret-value");
  auto c = load(ProfileKind::development);
  EXPECT_TRUE(c->api_state->legacy_api_enabled.load()) << "a home set up before keeps its legacy interface";
  EXPECT_FALSE(fs::exists(path("desktop-state.json")));
}

TEST_F(StartupLoadTest, OwnershipRecordIsAdoptedOnlyForTheRouteInForce) {
  // Only the port field varies. The mapping keeps 18790 in both records, so the different outcomes
  // below rest on that field: 18790 equals the live port and is adopted, 18791 does not and is
  // passed over.
  const auto record = [](int port) {
    return nlohmann::json{{"port", port}, {"provider", "tailscale"}, {"https_port", 443},
                          {"mapping", {{"Proxy", "http://127.0.0.1:18790"}}}}
        .dump();
  };
  write("tunnel-owner-v2.json", record(18790));
  {
    auto c = load();
    // Kept in a variable so that the lock lasts over both checks; it is released before c goes,
    // being declared after it.
    auto rt = c->service.try_lock();
    EXPECT_EQ((*rt)->tunnel_ownership.kind, TunnelOwnership::Kind::recorded);
    EXPECT_EQ((*rt)->served_port, 18790);
  }
  // The block above has dropped its controller, so the second load does not share the home with
  // the first.
  write("tunnel-owner-v2.json", record(18791));
  {
    auto c = load();
    EXPECT_EQ((*c->service.try_lock())->tunnel_ownership.kind, TunnelOwnership::Kind::none);
  }
  EXPECT_EQ(test::read_all(path("tunnel-owner-v2.json")), record(18791)) << "the record stays";
}

// The desktop state asks for remote approval, but the refused store outweighs that wish. The
// switch ends up off and the store file keeps its text.
TEST_F(StartupLoadTest, RefusedApprovalStoreKeepsRemoteApprovalOffAndWarns) {
  write("desktop-state.json", R"({"schema_version": 1, "remote_approval_enabled": true})");
  write("remote-approval.json", R"({"version": 2, "devices": []})");
  auto c = load();
  EXPECT_FALSE(c->approval->enabled.load());
  EXPECT_NE(runtime_log().find(localized_text(kRemoteApprovalStoreUnsafe)), std::string::npos) << runtime_log();
  EXPECT_EQ(test::read_all(path("remote-approval.json")), R"({"version": 2, "devices": []})");
}

TEST_F(StartupLoadTest, ConcurrencyLimitAndExecSwitchComeFromTheRecords) {
  fs::create_directories(home_ / "shared");
  write("config.json", nlohmann::json{{"exec_concurrency_limit", 0},
                                      {"exec_memory_limit_mb", 512},
                                      {"roots", {{"shared", (home_ / "shared").string()}}}}
                           .dump());
  write("desktop-state.json", R"({"schema_version": 1, "exec_enabled": true})");
  auto c = load();
  // A stored limit of 0 comes out as 1, while the memory limit of 512 passes through unchanged.
  EXPECT_EQ(c->exec->concurrency_limit(), 1u);
  EXPECT_EQ(c->exec->memory_limit_mb(), 512u);
  EXPECT_TRUE(c->exec->enabled());
}

TEST_F(StartupLoadTest, ApprovalChangesWakeTheConsoleAndAnnounceWaitingApprovals) {
  auto c = load();
  std::vector<ExecEventKind> events;
  c->exec->install_event_listener([&](ExecEventKind k) { events.push_back(k); });
  // Versions are noted before the call, because the load may already have moved both counters;
  // only the increase counts.
  const std::uint64_t exec_before = c->exec->changes().version();
  const std::uint64_t status_before = c->status_channel.version();
  c->approval->notify_changed();
  EXPECT_GT(c->exec->changes().version(), exec_before);
  EXPECT_GT(c->status_channel.version(), status_before);
  EXPECT_TRUE(events.empty()) << "remote approval is off";

  PendingApproval waiting;
  waiting.id = "apr_1";
  waiting.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  // The guard returned by lock() is a temporary and ends with this statement, so the lock is free
  // again when notify_changed runs on the same thread.
  c->exec->lock()->pending.emplace(waiting.id, waiting);
  c->approval->enabled = true;
  c->approval->notify_changed();
  // Comparing the whole vector also proves that the second notification raised exactly one event
  // and the first none.
  EXPECT_EQ(events, std::vector{ExecEventKind::approval_unannounced});

  std::weak_ptr<ServiceController> weak = c;
  // The approval runtime is held separately so that its listener can still be fired after the
  // reset. The listener must therefore not own the controller, and must cope with finding it gone.
  auto approval = c->approval;
  c.reset();
  EXPECT_TRUE(weak.expired()) << "the listener keeps the controller alive";
  approval->notify_changed();  // the controller is gone: nothing happens
}

// A FIFO in place of a store must not hang the start: it is refused like
// any other unreadable store, and the load goes on.
// After a restart the last authenticated file access is the newest audit
// line that was one: not a later health check, failed read or exec.
TEST_F(StartupLoadTest, TheLastFileAccessComesBackFromTheAuditLog) {
  write_config();
  auto line = [](const char* ts, const char* endpoint, bool authed, int code) {
    return nlohmann::json{{"ts", ts},          {"client", "127.0.0.1"}, {"method", "GET"}, {"endpoint", endpoint},
                          {"authed", authed}, {"root", nullptr},       {"path", nullptr}, {"code", code}}
        .dump();
  };
  // Read from the end: exec at 12:00 and health at 11:00 are no file access, and the read at 10:00
  // was refused with 401, so the list at 09:15 is the answer. The read at 08:00 catches a search
  // that stops at the first match from the top.
  write("audit.log", line("2026-12-30T08:00:00+00:00", "/agent/v1/read", true, 200) + "\n" +
                         line("2026-12-31T09:15:00+00:00", "/agent/v1/list", true, 200) + "\n" +
                         line("2026-12-31T10:00:00+00:00", "/agent/v1/read", false, 401) + "\n" +
                         line("2026-12-31T11:00:00+00:00", "/agent/v1/health", true, 200) + "\n" +
                         line("2026-12-31T12:00:00+00:00", "/agent/v1/exec", true, 202) + "\n");
  auto c = load();
  EXPECT_EQ(c->api_state->file_stats.last_request_copy(), "2026-12-31T09:15:00+00:00");

  // A home without such a line has none.
  test::TempDir other;
  auto fresh = load_service_controller(RunProfile{ProfileKind::production, other / "home"});
  EXPECT_EQ(fresh->api_state->file_stats.last_request_copy(), std::nullopt);
}

TEST_F(StartupLoadTest, FifoInPlaceOfAStoreIsRefusedWithoutBlocking) {
  const char* stores[] = {"agent-tokens.json", "file-access.json", "desktop-state.json", "token",
                          "remote-approval.json", "config.json"};
  for (const char* name : stores) {
    // Each round begins with an empty home, so exactly one store is a FIFO and the others are
    // regular or absent.
    fs::remove_all(home_);
    fs::create_directories(home_);
    write_config();
    // mkfifo fails on a name that exists, and config.json is the one store that write_config has
    // already created.
    if (std::string(name) == "config.json") fs::remove(path(name));
    ASSERT_EQ(::mkfifo(path(name).c_str(), 0600), 0) << name;
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. The
    // load gets its own thread so that this one can time it.
    auto loaded = std::async(std::launch::async, [this] { return load(); });
    // A blocked open never returns; a minute is only a guard for the run.
    ASSERT_EQ(loaded.wait_for(std::chrono::minutes(1)), std::future_status::ready) << name << " blocked the load";
    auto c = loaded.get();
    ASSERT_TRUE(c) << name;
    // symlink_status looks at the entry itself, so a link put in its place would not pass.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(path(name)))) << name << " was replaced";
  }
}

TEST_F(StartupLoadTest, StoreWritesKilledMidWayLeaveNoTemporaryFiles) {
  write_config();
  const std::string stale = ".velk-" + std::string(32, 'f') + ".tmp";
  write(stale, "{\"half\":");
  // The age is part of the case: the file is made to look five minutes old, so the test proves the
  // removal of such a leftover and says nothing about a younger one.
  fs::last_write_time(path(stale), fs::file_time_type::clock::now() - std::chrono::minutes(5));
  auto c = load();
  EXPECT_FALSE(fs::exists(path(stale)));
}

}  // namespace
}  // namespace qv::service
