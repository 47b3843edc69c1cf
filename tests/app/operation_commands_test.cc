// The window's token, access, settings and log commands through the
// command dispatcher, with a desktop host that records what the commands
// ask of the desktop (clipboard, dialogs, title, events).
#include <algorithm>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/registry.h"
#include "app/snapshot/desktop_snapshot.h"
#include "core/console/approval_runtime.h"
#include "core/console/desktop_ops.h"
#include "core/exec/exec_runtime.h"
#include "core/stores/log_store.h"
#include "support/http_client.h"
#include "support/scoped_env.h"
#include "service/operations/operations_fixture.h"

using namespace qv::exec;

namespace qv::app {
namespace {

namespace fs = std::filesystem;

// Stands in for the desktop: it keeps what the commands hand over, and answers the two dialogs
// from `chosen`, which a test sets before the call. An empty `chosen` plays the user who cancels.
// Strings and lists are written under `mu`, since command bodies may run on another thread than
// the test's; the tests read them after the command has answered.
class RecordingHost : public DesktopHost {
 public:
  void emit_event(std::string_view event, std::string payload) override {
    std::lock_guard lock(mu);
    events.emplace_back(std::string(event) + " " + payload);
  }
  void schedule_tray_refresh() override { ++tray_refreshes; }
  Status open_with_system(const std::string& target) override {
    std::lock_guard lock(mu);
    opened.push_back(target);
    return {};
  }
  Status reveal_file(const std::filesystem::path&) override { return {}; }
  // No autostart support is offered, so a command that asks for it has to cope with null.
  const Autostart* autostart() const override { return nullptr; }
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
  std::vector<std::string> opened;
  int tray_refreshes = 0;
  std::string title, clipboard, dialog_title, suggested_name;
  std::optional<fs::path> chosen;
};

// Joins the service's test home from OperationsHome with the full set of window commands. A test
// calls a command by name and gets its answer as a value, then looks at `host_` for what reached
// the desktop and at `controller_` for what changed in the service.
class OperationCommands : public test::OperationsHome {
 protected:
  void SetUp() override {
    OperationsHome::SetUp();
    // The registry takes the controller by way of CommandEnv, so the base SetUp has to run first.
    // That is also why `registry_` is an optional, filled here and not in the constructor.
    registry_.emplace(dispatcher_, CommandEnv{controller_, &host_});
    register_all_commands(*registry_);
  }
  // Sends the arguments as JSON text, the way the page does, and blocks until the answer is in.
  // The promise is a local captured by reference, so waiting on the future also keeps it alive for
  // the callback.
  CommandAnswer call(std::string_view name, const nlohmann::json& args) {
    std::promise<CommandAnswer> p;
    auto f = p.get_future();
    // invoke() reports whether it took the name; were it to refuse without calling back, the wait
    // below would not end.
    EXPECT_TRUE(dispatcher_.invoke(name, args.dump(), [&p](CommandAnswer a) { p.set_value(std::move(a)); })) << name;
    return f.get();
  }

  RecordingHost host_;
  CommandDispatcher dispatcher_{rt_.executor()};
  std::optional<CommandRegistry> registry_;
};

TEST_F(OperationCommands, ATokenIsCreatedFromItsDraftAndItsSecretCopiedUntilRevoked) {
  // An unknown field of the draft is an error and not ignored, so a misspelt setting can't slip
  // through as a default.
  auto bad = call("create_agent_token", {{"draft", {{"bogus", 1}}}});
  ASSERT_FALSE(bad.ok);
  EXPECT_TRUE(bad.body.starts_with("invalid args `draft` for command `create_agent_token`: unknown field `bogus`"))
      << bad.body;

  auto made = call("create_agent_token", {{"draft", {{"note", "laptop"}, {"scopes", {true, true, false, false}}}}});
  ASSERT_TRUE(made.ok) << made.body;
  const auto answer = nlohmann::json::parse(made.body);
  // The id links the steps below; the secret is copied by id and compared with the one the
  // creation answered.
  const std::string id = answer["token"]["id"];
  ASSERT_TRUE(call("copy_pending_agent_token", {{"id", id}}).ok);
  EXPECT_EQ(host_.clipboard, answer["secret"]);

  // Revoking drops the pending plaintext as well: the same copy command that worked above now
  // fails and says how to get a token again.
  ASSERT_TRUE(call("revoke_agent_token", {{"id", id}}).ok);
  auto gone = call("copy_pending_agent_token", {{"id", id}});
  ASSERT_FALSE(gone.ok);
  EXPECT_EQ(gone.body,
            "The token plaintext was cleared (Velk connected for the first time or the app restarted); rotate this "
            "token to get it again");
  // An empty text is refused instead of clearing the clipboard.
  EXPECT_FALSE(call("copy_secret_text", {{"secret", ""}}).ok);
}

// Opening a folder: an authorized folder grants what the file system
// calls the same folder (on Linux a name in another case is another
// folder), while a protected path refuses its every spelling.
TEST_F(OperationCommands, OpeningAFolderMatchesGrantsAsTheFileSystemAndProtectionInAnyCase) {
  const fs::path files = home_ / "files";
  // "Private" and "private", like "shared" and "Shared", are separate folders here, so the test
  // needs a file system that tells case apart.
  for (const char* f : {"shared/deep", "Private", "private", "Shared/deep"}) fs::create_directories(files / f);
  fs::create_directories(home_ / "FILES");
  // One spelling is protected; the cases below try that one and two others.
  controller_->access->read_protected.push_back(files / "Private");
  struct Case {
    fs::path folder;
    // Null means the folder opens; otherwise this is the exact text of the refusal. "FILES" exists
    // but is not the granted "files", so it is unauthorized. "private" exists and is refused for
    // its likeness to "Private". "PRIVATE" was not created, and the answer about a missing folder
    // comes before the one about protection.
    const char* refusal;  // none: opened
  } cases[] = {
      {files / "shared" / "deep", nullptr},
      {files / "Shared" / "deep", nullptr},  // below the root, whatever the case below it
      {home_ / "FILES", "Only authorized folders can be opened"},
      {files / "Private", "Protected folders cannot be opened directly"},
      {files / "private", "Protected folders cannot be opened directly"},
      {files / "PRIVATE", "The folder does not exist or cannot be accessed"},
  };
  for (const Case& c : cases) {
    // The host outlives each case, so what an earlier one opened must go before the lists are
    // compared.
    host_.opened.clear();
    auto a = call("open_authorized_folder", {{"path", files::path_text(c.folder)}});
    if (!c.refusal) {
      EXPECT_TRUE(a.ok) << c.folder << ": " << a.body;
      EXPECT_EQ(host_.opened, std::vector<std::string>{files::path_text(c.folder)}) << c.folder;
    } else {
      EXPECT_FALSE(a.ok) << c.folder;
      EXPECT_EQ(a.body, c.refusal) << c.folder;
      // A refusal must come before the desktop is asked, not after.
      EXPECT_TRUE(host_.opened.empty()) << c.folder;
    }
  }
}

TEST_F(OperationCommands, LanguageRetitlesTheWindowAndRebuildsTheTray) {
  ASSERT_TRUE(call("set_language", {{"language", "ja"}}).ok);
  EXPECT_EQ(host_.title, "Quorvane · 開発モード");
  EXPECT_EQ(host_.tray_refreshes, 1);
  // A language the program doesn't have is an error, not a fallback to another one.
  auto bad = call("set_language", {{"language", "fr"}});
  EXPECT_FALSE(bad.ok);
  // The interface language is shared by the whole process; left on Japanese it would change the
  // texts that later tests compare.
  set_ui_language(Language::en);
}

TEST_F(OperationCommands, ThePickerAnswersTheChosenFolderOrNull) {
  host_.chosen = home_ / "files" / "shared";
  auto picked = call("pick_directory", {{"existing", nlohmann::json::array()}});
  ASSERT_TRUE(picked.ok) << picked.body;
  // The answer is a JSON string, so it is parsed before it is compared with the path.
  EXPECT_EQ(nlohmann::json::parse(picked.body), (home_ / "files" / "shared").string());
  EXPECT_EQ(host_.dialog_title, "Choose a folder Velk can access");
  // A cancelled dialog is no error: the command succeeds and answers null.
  host_.chosen.reset();
  auto cancelled = call("pick_directory", {{"existing", nlohmann::json::array()}});
  ASSERT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.body, "null");

  // Outside the development data folder the pick is refused at once, and
  // the refusal says where folders may be and how to share others.
  test::TempDir elsewhere;
  host_.chosen = elsewhere.path();
  auto refused = call("pick_directory", {{"existing", nlohmann::json::array()}});
  ASSERT_FALSE(refused.ok) << refused.body;
  // Both paths are in canonical form, so the test also holds where the temporary folder is reached
  // through a symbolic link.
  for (const std::string& part : {fs::canonical(elsewhere.path()).string(), fs::canonical(home_).string(), std::string("--profile production")})
    EXPECT_NE(refused.body.find(part), std::string::npos) << part << " in " << refused.body;
}

TEST_F(OperationCommands, ClearingTellsTheWindowAndExportWritesWhereTheUserChose) {
  auto cleared = call("clear_logs", {{"scope", "all"}});
  ASSERT_TRUE(cleared.ok) << cleared.body;
  // The log is empty at this point, so zero lines are removed; the event below is sent all the
  // same.
  EXPECT_EQ(nlohmann::json::parse(cleared.body), (nlohmann::json{{"removed", 0}}));
  ASSERT_EQ(host_.events.size(), 1u);
  EXPECT_EQ(host_.events[0], "bridge-log-gap null");
  EXPECT_FALSE(call("clear_logs", {{"scope", "some"}}).ok);

  // The chosen path has no extension; the file is read back as "exported.csv", so the command adds
  // the one of the format.
  host_.chosen = dir_ / "exported";
  // The content carries the test's secret and private redaction is off, to show that secrets are
  // removed regardless of that switch.
  auto exported = call("export_logs", {{"defaultName", "audit log"}, {"format", "csv"},
                                       {"content", "ts,kind\r\nrow " + secret_ + "\r\n"}, {"redactPrivate", false}});
  ASSERT_TRUE(exported.ok) << exported.body;
  // The space of "audit log" is dropped from the suggested name and the extension appended.
  EXPECT_EQ(host_.suggested_name, "auditlog.csv");
  EXPECT_EQ(host_.dialog_title, "Export logs");
  const std::string text = test::read_all(dir_ / "exported.csv");
  // The written header has columns that the content passed in did not have, so the export is more
  // than a copy of that text.
  EXPECT_NE(text.find(",environment,service,"), std::string::npos) << text;
  EXPECT_EQ(text.find(secret_), std::string::npos) << text;

  host_.chosen.reset();
  // Empty name and content with a cancelled dialog: null again, as for the folder picker.
  auto cancelled = call("export_logs", {{"defaultName", ""}, {"format", "jsonl"}, {"content", ""}, {"redactPrivate", true}});
  ASSERT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.body, "null");
}

// Revoking every session approval, from the window's command and from the
// console's route, refreshes the window and the tray through the state watch.
TEST_F(OperationCommands, RevokingSessionApprovalsRefreshesTheWindowFromBothSides) {
  set_ui_language(Language::en);
  // Puts an approval straight into the runtime's state. The deadline is ten minutes ahead so that
  // it can't run out by itself and pass for revoked. The guard from lock() is a temporary,
  // released at the end of its statement, which leaves the state free for the command that
  // follows.
  auto add_session = [this] {
    SessionApproval s;
    s.token_id = s.owner_token_id = token_id_;
    s.workspace_path = "/w";
    s.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    controller_->exec->lock()->sessions.push_back(s);
  };
  add_session();
  // Taken after the session was added, so that a later rise comes from the revocation and not from
  // the setup.
  auto version = controller_->status_channel.version();
  auto revoked = call("revoke_exec_sessions", nlohmann::json::object());
  ASSERT_TRUE(revoked.ok) << revoked.body;
  EXPECT_EQ(revoked.body, "null");
  EXPECT_TRUE(controller_->exec->lock()->sessions.empty());
  EXPECT_GT(controller_->status_channel.version(), version);
  {
    // The block limits how long the log's mutex is held; it must be free again before the service
    // starts and writes its own lines.
    std::lock_guard hold(controller_->runtime_log->mutex);
    ASSERT_FALSE(controller_->runtime_log->state.recent.empty());
    // The newest line is the last of `recent`, and its text is itself a JSON object.
    const auto line = nlohmann::json::parse(controller_->runtime_log->state.recent.back().text);
    EXPECT_EQ(line["level"], "info");
    EXPECT_EQ(line["message"], "Revoked all project session execution grants");
  }

  // The same through the console of the running service.
  start_service();
  // The console's approval routes are used with remote approval on, so the switch is set before
  // the code is made.
  controller_->approval->enabled.store(true);
  auto code = console::create_remote_pairing_code(*controller_->approval, nullptr, "");
  ASSERT_TRUE(code);
  const test::Headers host = {{"Host", "127.0.0.1:" + std::to_string(port())}, {"Content-Type", "application/json"}};
  // Pairing trades the code for two things that the later request must carry: a session cookie and
  // a CSRF token.
  auto paired = test::http_request(port(), "POST", "/approval/api/pair", host,
                                   nlohmann::json{{"code", code->code}}.dump());
  ASSERT_EQ(paired.status, 200) << paired.body;
  const std::string cookie = paired.header("set-cookie").value_or("");
  test::Headers session = host;
  // Just the name=value part goes back to the server; the attributes after the first semicolon are
  // meant for the browser.
  session.emplace_back("Cookie", cookie.substr(0, cookie.find(';')));
  session.emplace_back("x-quorvane-csrf", nlohmann::json::parse(paired.body)["csrf_token"].get<std::string>());
  // The first half emptied the list, so the console needs an approval of its own to revoke, and a
  // new version to compare with.
  add_session();
  version = controller_->status_channel.version();
  auto console_revoke = test::http_request(port(), "POST", "/approval/api/sessions/revoke", session, "{}");
  ASSERT_EQ(console_revoke.status, 200) << console_revoke.body;
  EXPECT_TRUE(controller_->exec->lock()->sessions.empty());
  EXPECT_GT(controller_->status_channel.version(), version);
}

// The pairing code's answer keeps the order the page reads it in (the
// code, its label, its expiry), not the alphabetical order of a value tree.
TEST_F(OperationCommands, ThePairingCodeAnswerKeepsItsFieldOrder) {
  controller_->approval->enabled.store(true);
  auto made = call("create_remote_pairing_code", {{"label", "phone"}});
  ASSERT_TRUE(made.ok) << made.body;
  // Parsed as ordered_json on purpose: a plain json tree would sort the keys and the check would
  // say nothing about the order sent.
  const auto answer = nlohmann::ordered_json::parse(made.body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "label", "expires_at_ms"})) << made.body;
  EXPECT_EQ(answer["label"], "phone");
}

// The snapshot holds the keys of its table (snapshot_keys.inc, which the
// page's type is checked against): the service's record in the table's
// order, get_snapshot all of them.
TEST_F(OperationCommands, TheSnapshotHoldsTheKeysOfItsTable) {
  std::vector<std::string> service_keys, all_keys;
// The included table expands this macro once per key. The source is turned into text and compared
// with "service", so each key lands in `all_keys` and the service's own also in `service_keys`,
// both in the table's order. The macro is undefined right after so that it can't leak into later
// code.
#define QV_SNAPSHOT_KEY(name, source)                                        \
  if (std::string_view(#source) == "service") service_keys.push_back(#name); \
  all_keys.push_back(#name);
#include "app/snapshot/snapshot_keys.inc"
#undef QV_SNAPSHOT_KEY
  std::vector<std::string> record_keys;
  const nlohmann::ordered_json record = service_status_snapshot(*controller_);
  for (const auto& [key, value] : record.items()) record_keys.push_back(key);
  // Order counts here, since the record is an ordered_json.
  EXPECT_EQ(record_keys, service_keys);

  auto answer = call("get_snapshot", nlohmann::json::object());
  ASSERT_TRUE(answer.ok) << answer.body;
  std::vector<std::string> answer_keys;
  const nlohmann::json tree = nlohmann::json::parse(answer.body);
  for (const auto& [key, value] : tree.items()) answer_keys.push_back(key);
  // The answer was parsed into a plain json tree, which gives its keys alphabetically. The table's
  // keys are sorted to match, so this compares which keys there are and not their order.
  std::sort(all_keys.begin(), all_keys.end());
  EXPECT_EQ(answer_keys, all_keys);
}

}  // namespace
}  // namespace qv::app
