// Configuration activation, the file token and the desktop preferences
// over a temporary data home: refusals before anything changes, the
// development port, the exec limits, token rotation, the device-name rule
// and its update record, and preferences saved over a refused file.
#include <filesystem>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/api/api_state.h"
#include "core/stores/bridge_config.h"
#include "core/exec/exec_runtime.h"
#include "service/operations/configuration.h"
#include "service/operations/preferences.h"
#include "service/operations/operations_fixture.h"
#include "support/unprivileged.h"

using namespace qv::stores;

namespace qv::service::operations {
namespace {

namespace fs = std::filesystem;
using test::run_on;

// Every test here runs with the legacy interface on unless it turns it off itself. Changes go
// through the real operations, and are then checked in up to three places: the live record, the
// stored file and the exec runtime.
class SettingsOperations : public test::OperationsHome {
 protected:
  // The base SetUp has to run first, since it creates controller_. Activation and token rotation
  // both refuse to work while this flag is off.
  void SetUp() override {
    OperationsHome::SetUp();
    controller_->api_state->legacy_api_enabled.store(true);
  }
  // Starts from the live record, so a test changes only the fields it sets and the other settings
  // go back as they were.
  BridgeConfig config_with(std::map<std::string, std::string> roots) {
    BridgeConfig c = api::read_api_state(*controller_->api_state);
    c.roots = std::move(roots);
    return c;
  }
  Status apply(BridgeConfig c) { return run_on(rt_, apply_config_with_rollback(controller_, std::move(c))); }
};

TEST_F(SettingsOperations, ActivationRefusesBadRecordsAndChangesNothing) {
  const std::string files = (home_ / "files").string();
  test::write_all(home_ / "plain.txt", "x");
  struct Case {
    const char* what;
    std::map<std::string, std::string> roots;
    const char* error;
  };
  // Each row breaks one rule. The relative row names a folder that does exist under the home, so
  // it fails only for not being absolute. The last row is an existing absolute folder, the parent
  // of the home, which leaves the development rule as the one reason to refuse it.
  const Case cases[] = {
      {"alias of 65 bytes", {{std::string(65, 'a'), files}}, "A folder alias cannot be empty or contain path separators"},
      {"alias with a slash", {{"a/b", files}}, "A folder alias cannot be empty or contain path separators"},
      {"alias with a colon", {{"a:b", files}}, "A folder alias cannot be empty or contain path separators"},
      {"alias with a tab", {{"a\tb", files}}, "A folder alias cannot be empty or contain path separators"},
      {"no roots", {}, "Keep at least one shared folder"},
      {"a file", {{"f", (home_ / "plain.txt").string()}}, "A root must be an existing absolute directory"},
      {"a relative path", {{"r", "files"}}, "A root must be an existing absolute directory"},
      {"a missing folder", {{"m", (home_ / "gone").string()}}, "A root must be an existing absolute directory"},
      {"outside the data folder", {{"o", dir_.path().string()}},
       "Development mode may only share test folders inside the separate development data directory"},
  };
  const std::string before = test::read_all(home_ / "config.json");
  for (const auto& c : cases) {
    Status r = apply(config_with(c.roots));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  // Checked once after all nine refusals: none of them may have touched the stored file.
  EXPECT_EQ(test::read_all(home_ / "config.json"), before);

  controller_->api_state->legacy_api_enabled.store(false);
  // This root would be accepted with the flag on, so the refusal is down to the flag alone.
  Status off = apply(config_with({{"development", files}}));
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), "Enable the legacy /api interface first in Settings → Compatibility");
}

TEST_F(SettingsOperations, ActivationForcesTheDevelopmentPortAndClampsTheExecLimits) {
  BridgeConfig c = config_with({{"development", (home_ / "files").string()}, {"second", (home_ / "files" / "shared").string()}});
  // Asks for a port the development profile won't use; the live record must show the fixed one
  // instead.
  c.port = 9000;
  // Above the upper bound. The record keeps 100 while the exec runtime works with 32, so the clamp
  // applies where the limit is used, not where it is stored.
  c.exec_concurrency_limit = 100;
  Status r = apply(c);
  ASSERT_TRUE(r) << r.error();
  const BridgeConfig live = api::read_api_state(*controller_->api_state);
  EXPECT_EQ(live.port, kDevelopmentApiPort);
  EXPECT_EQ(live.exec_concurrency_limit, 100u) << "the record keeps what was asked";
  EXPECT_EQ(controller_->exec->concurrency_limit(), 32u);
  EXPECT_TRUE(live.roots.contains("second"));
  EXPECT_NE(test::read_all(home_ / "server.log").find("The file configuration was saved"), std::string::npos);

  // The lower bound: 0 becomes 1, so at least one command can run.
  c.exec_concurrency_limit = 0;
  ASSERT_TRUE(apply(c));
  EXPECT_EQ(controller_->exec->concurrency_limit(), 1u);
}

TEST_F(SettingsOperations, AClearedMemoryLimitStaysClearedAfterARestart) {
  BridgeConfig c = config_with({{"development", (home_ / "files").string()}});
  // A limit has to be stored first, or the later check that the key is gone would prove nothing.
  c.exec_memory_limit_mb = 512;
  ASSERT_TRUE(apply(c));
  // The stored file also holds a key of its own, which a save keeps.
  auto stored = nlohmann::json::parse(test::read_all(home_ / "config.json"));
  // A key the program doesn't know, added behind its back. It survives only if a save merges into
  // the existing file instead of writing a new one.
  stored["kept_by_hand"] = true;
  test::write_all(home_ / "config.json", stored.dump(2));

  // An empty value means no limit. A merge that wrote only the values that are set would leave the
  // old 512 in the file, and the limit would return at the next start.
  c.exec_memory_limit_mb.reset();
  Status r = apply(c);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(controller_->exec->memory_limit_mb(), std::nullopt);
  stored = nlohmann::json::parse(test::read_all(home_ / "config.json"));
  EXPECT_FALSE(stored.contains("exec_memory_limit_mb")) << stored.dump();
  EXPECT_EQ(stored["kept_by_hand"], true);

  // A second controller over the same home stands in for a restart, as it can know only what the
  // files say.
  auto restarted = service::load_service_controller(RunProfile{ProfileKind::development, home_});
  EXPECT_EQ(api::read_api_state(*restarted->api_state).exec_memory_limit_mb, std::nullopt);
  EXPECT_EQ(restarted->exec->memory_limit_mb(), std::nullopt);
}

TEST_F(SettingsOperations, AFailedRestartPutsTheOldConfigurationBackEverywhere) {
  BridgeConfig old_config = config_with({{"development", (home_ / "files").string()}});
  // Both limits differ from those of the new configuration, 16 and none, so a setting that was not
  // put back is noticed.
  old_config.exec_concurrency_limit = 4;
  old_config.exec_memory_limit_mb = 256;
  ASSERT_TRUE(apply(old_config));
  // The service has to be running, so that activating the new configuration involves a restart
  // that can fail.
  start_service();
  const BridgeConfig before = api::read_api_state(*controller_->api_state);
  // Another listener holds the port the restart asks for.
  boost::asio::io_context io;
  // Port 0 lets the system choose a free port. The acceptor lives until the end of the test, so
  // the port stays taken during the restart and during the attempt to restore.
  boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::address_v4::loopback(), 0});
  const std::uint16_t held = holder.local_endpoint().port();
  (*controller_->service.try_lock())->development_port = held;

  BridgeConfig next = config_with({{"development", (home_ / "files").string()}, {"second", (home_ / "files" / "shared").string()}});
  next.exec_concurrency_limit = 16;
  next.exec_memory_limit_mb.reset();
  Status r = apply(next);
  ASSERT_FALSE(r);
  // The message is a fixed opening followed by the reason the restart failed, here with the number
  // of the held port.
  EXPECT_EQ(r.error(), "The new configuration could not be activated; restoring the old configuration was attempted: Port " +
                           std::to_string(held) + " is occupied by another process; this app did not obtain service ownership");

  struct Case {
    const char* where;
    std::optional<BridgeConfig> record;
  };
  // All three are read after the failure: memory, the file, and what a fresh controller makes of
  // the file. A rollback that restored memory alone would pass the first row and fail the others.
  const Case cases[] = {
      {"the live record", api::read_api_state(*controller_->api_state)},
      {"config.json", read_bridge_config_file(home_ / "config.json").value()},
      {"config.json after a restart",
       api::read_api_state(*service::load_service_controller(RunProfile{ProfileKind::development, home_})->api_state)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.record, before) << c.where;
  // The exec runtime holds limits of its own, so equal records don't prove that these were put
  // back too.
  EXPECT_EQ(controller_->exec->concurrency_limit(), 4u);
  EXPECT_EQ(controller_->exec->memory_limit_mb(), 256u);
  // The settings are restored but the service is not running: the development port still names the
  // held one, so the status reports a conflict.
  EXPECT_EQ(controller_->status_channel.get().health, ServiceHealth::conflict);
}

TEST_F(SettingsOperations, FileTokenRotationReplacesTheTokenOnlyWhenTheLegacySurfaceIsOn) {
  const std::string before = test::read_all(home_ / "token");
  Status r = run_on(rt_, rotate_file_token(controller_));
  ASSERT_TRUE(r) << r.error();
  // File and memory must change together. A new token in only one of them would leave the user
  // holding a token the service doesn't accept.
  const std::string after = test::read_all(home_ / "token");
  EXPECT_NE(after, before);
  EXPECT_EQ(controller_->api_state->legacy_token(), after);
  const std::string log = test::read_all(home_ / "server.log");
  EXPECT_NE(log.find("The file token was rotated"), std::string::npos);
  // The rotation is logged, but the log may say only that it happened, never the value.
  EXPECT_EQ(log.find(after), std::string::npos) << "the new token reached the log";

  controller_->api_state->legacy_api_enabled.store(false);
  Status off = run_on(rt_, rotate_file_token(controller_));
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), "Enable the legacy /api interface first in Settings → Compatibility");
  // A refused rotation leaves the token of the earlier, successful one in the file.
  EXPECT_EQ(test::read_all(home_ / "token"), after);
}

// A data folder the program may not write (POSIX modes; Wine keeps no
// folder rights): the rotation fails, and the token in the file and in
// force stays the one the user holds.
#ifndef _WIN32
TEST_F(SettingsOperations, FileTokenRotationInAReadOnlyDataFolderKeepsTheOldToken) {
  // Root writes into a read-only folder: as root the test runs as nobody.
  if (test::ran_unprivileged({dir_.path()})) return;
  const std::string before = test::read_all(home_ / "token");
  ASSERT_TRUE(run_on(rt_, rotate_file_token(controller_)));  // installs the file's token, then a new one
  // The token of the first rotation is the one the failed second rotation must keep. File and
  // memory are compared first, so both start out equal.
  const std::string in_force = test::read_all(home_ / "token");
  ASSERT_EQ(controller_->api_state->legacy_token(), in_force);
  ASSERT_NE(in_force, before);
  // Read and execute still let the folder be opened and its files read, but nothing can be created
  // or renamed in it.
  fs::permissions(home_, fs::perms::owner_read | fs::perms::owner_exec);
  Status r = run_on(rt_, rotate_file_token(controller_));
  // Write access returns before any assertion. A failing ASSERT leaves the test at once, and the
  // temporary folder could then not be deleted.
  fs::permissions(home_, fs::perms::owner_all);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Saving the token failed; the original token is still valid");
  EXPECT_EQ(test::read_all(home_ / "token"), in_force);
  // Memory is checked as well as the file: a token that could not be saved must not come into
  // force.
  EXPECT_EQ(controller_->api_state->legacy_token(), in_force);
}
#endif  // _WIN32

TEST(DeviceName, RuleCountsCharactersAndAcceptsLettersOfEveryScript) {
  struct Case {
    std::string name;
    bool ok;
  };
  std::string cjk32;
  // Each of these characters takes three bytes in UTF-8, so the name has 32 characters but 96
  // bytes. It is accepted below while 33 plain letters are not, which shows that the limit counts
  // characters.
  for (int i = 0; i < 32; ++i) cjk32 += "机";
  // Spaces are refused at either end but allowed inside, even two in a row. Letters outside ASCII
  // pass, whereas the fullwidth digit does not, so the rule for digits is narrower than the one
  // for letters.
  const Case cases[] = {
      {"", false},
      {std::string(33, 'a'), false},
      {" lead", false},
      {"trail ", false},
      {"two  spaces", true},
      {"Zoë-desk_2", true},
      {cjk32, true},
      {"no#hash", false},
      {"tab\tname", false},
      {"full\xef\xbc\x91width", false},  // U+FF11 FULLWIDTH DIGIT ONE
  };
  for (const auto& c : cases) EXPECT_EQ(validate_device_name(c.name), c.ok) << c.name;
}

TEST_F(SettingsOperations, DeviceNameUpdatesAreMadeReplacedAndDropped) {
  // The result has two layers: the outer one tells whether the save worked, the inner one whether
  // an update record exists. That is why the tests assert on both before they read an id.
  auto first = save_device_name(*controller_, "Desk", true);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);
  EXPECT_EQ((*first)->id.size(), 43u);
  EXPECT_TRUE((*first)->pending);

  // Saving the stored name again keeps the pending update, id included, even though the last
  // argument is now false.
  auto same = save_device_name(*controller_, "Desk", false);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, *first) << "saving the stored name changed the update";

  // A new name while an update is pending replaces it with one that has a new id, again without
  // being asked to by the last argument.
  auto renamed = save_device_name(*controller_, "Desk two", false);
  ASSERT_TRUE(renamed);
  ASSERT_TRUE(*renamed) << "a pending update was dropped";
  EXPECT_NE((*renamed)->id, (*first)->id);

  // Marks the update as no longer pending, directly in the state. The next rename then has nothing
  // waiting to carry on and isn't asked to start an update, so the record is dropped.
  controller_->desktop_state.write()->device_name_update->pending = false;
  auto confirmed_then_renamed = save_device_name(*controller_, "Desk three", false);
  ASSERT_TRUE(confirmed_then_renamed);
  EXPECT_FALSE(*confirmed_then_renamed);

  auto bad = save_device_name(*controller_, " x", false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "Enter 1-32 characters: letters, digits, spaces, hyphens, and underscores; no leading or trailing spaces.");
}

TEST_F(SettingsOperations, PreferencesReplaceARefusedFileKeepingItsCopyWhileARenameWaits) {
  // The file is damaged after the controller has loaded, so the operations meet it only when they
  // save.
  test::write_all(home_ / "desktop-state.json", "{not json");
  auto rename = save_device_name(*controller_, "Other name", false);
  ASSERT_FALSE(rename);
  // The rename fails and must leave the unreadable file exactly as it found it.
  EXPECT_EQ(test::read_all(home_ / "desktop-state.json"), "{not json");

  // Names one preference only. Unlike the rename, this save goes through: it sets the bad file
  // aside and writes a valid one in its place.
  Status saved = run_on(rt_, save_preferences(controller_, {.close_to_tray = false}));
  ASSERT_TRUE(saved) << saved.error();
  const auto stored = nlohmann::json::parse(test::read_all(home_ / "desktop-state.json"));
  EXPECT_EQ(stored["close_to_tray"], false);
  EXPECT_FALSE(controller_->desktop_state.read()->close_to_tray);
  // The name of the copy is not known in full, so the search takes any file that starts with
  // "desktop-state.json." and has the old content. The final dot keeps the new file itself out of
  // the search.
  bool copy_kept = false;
  for (const auto& e : fs::directory_iterator(home_))
    if (e.path().filename().string().starts_with("desktop-state.json.") && test::read_all(e.path()) == "{not json")
      copy_kept = true;
  EXPECT_TRUE(copy_kept) << "the refused file was lost";
}

TEST_F(SettingsOperations, LanguageIsSavedAndSetForTheProcess) {
  ASSERT_TRUE(run_on(rt_, set_language(controller_, Language::ja)));
  EXPECT_EQ(ui_language(), Language::ja);
  EXPECT_EQ(nlohmann::json::parse(test::read_all(home_ / "desktop-state.json"))["language"], "ja");
  // The language belongs to the whole process, so it is put back for later tests that compare
  // English messages without setting it themselves.
  set_ui_language(Language::en);
}

}  // namespace
}  // namespace qv::service::operations
