// The window's token, access, settings and log commands through the
// command dispatcher, with a desktop host that records what the commands
// ask of the desktop (clipboard, dialogs, title, events).
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/registry.h"
#include "service/operations/operations_fixture.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;

class RecordingHost : public DesktopHost {
 public:
  void emit_event(std::string_view event, std::string payload) override {
    std::lock_guard lock(mu);
    events.emplace_back(std::string(event) + " " + payload);
  }
  void schedule_tray_refresh() override { ++tray_refreshes; }
  Status open_with_system(const std::string&) override { return {}; }
  Status reveal_file(const std::filesystem::path&) override { return {}; }
  const XdgAutostart* autostart() const override { return nullptr; }
  std::optional<bool> main_window_visible() const override { return true; }
  void set_main_window_title(std::string t) override {
    std::lock_guard lock(mu);
    title = std::move(t);
  }
  Status copy_secret(std::string_view secret) override {
    std::lock_guard lock(mu);
    clipboard = std::string(secret);
    return {};
  }
  std::optional<fs::path> ask_folder(const std::string& t, const std::optional<fs::path>&) override {
    std::lock_guard lock(mu);
    dialog_title = t;
    return chosen;
  }
  std::optional<fs::path> ask_save_file(const std::string& t, const std::string&, const std::string&,
                                        const std::string& suggested) override {
    std::lock_guard lock(mu);
    dialog_title = t;
    suggested_name = suggested;
    return chosen;
  }

  std::mutex mu;
  std::vector<std::string> events;
  int tray_refreshes = 0;
  std::string title, clipboard, dialog_title, suggested_name;
  std::optional<fs::path> chosen;
};

class OperationCommands : public test::OperationsHome {
 protected:
  void SetUp() override {
    OperationsHome::SetUp();
    registry_.emplace(dispatcher_, CommandEnv{controller_, &host_});
    register_all_commands(*registry_);
  }
  CommandAnswer call(std::string_view name, const nlohmann::json& args) {
    std::promise<CommandAnswer> p;
    auto f = p.get_future();
    EXPECT_TRUE(dispatcher_.invoke(name, args.dump(), [&p](CommandAnswer a) { p.set_value(std::move(a)); })) << name;
    return f.get();
  }

  RecordingHost host_;
  CommandDispatcher dispatcher_{rt_.executor()};
  std::optional<CommandRegistry> registry_;
};

TEST_F(OperationCommands, ATokenIsCreatedFromItsDraftAndItsSecretCopiedUntilRevoked) {
  auto bad = call("create_agent_token", {{"draft", {{"bogus", 1}}}});
  ASSERT_FALSE(bad.ok);
  EXPECT_TRUE(bad.body.starts_with("invalid args `draft` for command `create_agent_token`: unknown field `bogus`"))
      << bad.body;

  auto made = call("create_agent_token", {{"draft", {{"note", "laptop"}, {"scopes", {true, true, false, false}}}}});
  ASSERT_TRUE(made.ok) << made.body;
  const auto answer = nlohmann::json::parse(made.body);
  const std::string id = answer["token"]["id"];
  ASSERT_TRUE(call("copy_pending_agent_token", {{"id", id}}).ok);
  EXPECT_EQ(host_.clipboard, answer["secret"]);

  ASSERT_TRUE(call("revoke_agent_token", {{"id", id}}).ok);
  auto gone = call("copy_pending_agent_token", {{"id", id}});
  ASSERT_FALSE(gone.ok);
  EXPECT_EQ(gone.body,
            "The token plaintext was cleared (Velk connected for the first time or the app restarted); rotate this "
            "token to get it again");
  EXPECT_FALSE(call("copy_secret_text", {{"secret", ""}}).ok);
}

TEST_F(OperationCommands, LanguageRetitlesTheWindowAndRebuildsTheTray) {
  ASSERT_TRUE(call("set_language", {{"language", "ja"}}).ok);
  EXPECT_EQ(host_.title, "Quorvane · 開発モード");
  EXPECT_EQ(host_.tray_refreshes, 1);
  auto bad = call("set_language", {{"language", "fr"}});
  EXPECT_FALSE(bad.ok);
  set_ui_language(Language::En);
}

TEST_F(OperationCommands, ThePickerAnswersTheChosenFolderOrNull) {
  host_.chosen = home_ / "files" / "shared";
  auto picked = call("pick_directory", {{"existing", nlohmann::json::array()}});
  ASSERT_TRUE(picked.ok) << picked.body;
  EXPECT_EQ(nlohmann::json::parse(picked.body), (home_ / "files" / "shared").string());
  EXPECT_EQ(host_.dialog_title, "Choose a folder Velk can access");
  host_.chosen.reset();
  auto cancelled = call("pick_directory", {{"existing", nlohmann::json::array()}});
  ASSERT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.body, "null");
}

TEST_F(OperationCommands, ClearingTellsTheWindowAndExportWritesWhereTheUserChose) {
  auto cleared = call("clear_logs", {{"scope", "all"}});
  ASSERT_TRUE(cleared.ok) << cleared.body;
  EXPECT_EQ(nlohmann::json::parse(cleared.body), (nlohmann::json{{"removed", 0}}));
  ASSERT_EQ(host_.events.size(), 1u);
  EXPECT_EQ(host_.events[0], "bridge-log-gap null");
  EXPECT_FALSE(call("clear_logs", {{"scope", "some"}}).ok);

  host_.chosen = dir_ / "exported";
  auto exported = call("export_logs", {{"defaultName", "audit log"}, {"format", "csv"},
                                       {"content", "ts,kind\r\nrow " + secret_ + "\r\n"}, {"redactPrivate", false}});
  ASSERT_TRUE(exported.ok) << exported.body;
  EXPECT_EQ(host_.suggested_name, "auditlog.csv");
  EXPECT_EQ(host_.dialog_title, "Export logs");
  const std::string text = test::read_all(dir_ / "exported.csv");
  EXPECT_NE(text.find(",environment,service,"), std::string::npos) << text;
  EXPECT_EQ(text.find(secret_), std::string::npos) << text;

  host_.chosen.reset();
  auto cancelled = call("export_logs", {{"defaultName", ""}, {"format", "jsonl"}, {"content", ""}, {"redactPrivate", true}});
  ASSERT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.body, "null");
}

}  // namespace
}  // namespace qv::app
