// The data folder and everything the program keeps in it are the owner's
// alone, whatever the umask: each store, the legacy token and the log
// files 0600, the folder and the folders made in it 0700.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/console/approval_runtime.h"
#include "core/console/desktop_ops.h"
#include "service/operations/agent_tokens.h"
#include "service/operations/configuration.h"
#include "service/operations/file_access.h"
#include "service/operations/preferences.h"
#include "service/operations/operations_fixture.h"

namespace qv::service::operations {
namespace {

namespace fs = std::filesystem;
using test::run_on;

class Umask {
 public:
  explicit Umask(mode_t m) : old_(::umask(m)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(DataFolderModes, EveryStoreTheTokenAndTheFoldersAreTheOwnersAlone) {
  const Umask lax(022);
  test::TempDir tmp;
  const fs::path home = tmp / "dev";  // made by the load
  set_ui_language(Language::en);
  test::AsyncRuntime rt{2};
  auto controller = load_service_controller(stores::RunProfile{stores::ProfileKind::development, home});
  (*controller->service.try_lock())->development_port = 0;

  stores::AccessPolicy policy;
  policy.roots = {{"development", home / "files"}};
  policy.read = stores::AccessMode::folders;
  policy.search = stores::AccessMode::folders;
  Status access = run_on(rt, save_file_access(controller, policy, FileAccessEdit{std::nullopt, true}));
  ASSERT_TRUE(access) << access.error();
  auto token =
      run_on(rt, create_agent_token(controller, AgentTokenDraft{"", {true, true, false, false}, std::nullopt}));
  ASSERT_TRUE(token) << token.error();
  Status prefs = run_on(rt, save_preferences(controller, {.close_to_tray = false}));
  ASSERT_TRUE(prefs) << prefs.error();
  controller->api_state->legacy_api_enabled.store(true);
  Status rotated = run_on(rt, rotate_file_token(controller));
  ASSERT_TRUE(rotated) << rotated.error();
  auto pin = console::set_remote_approval_pin(*controller->approval, controller->runtime_log.get(), "482913");
  ASSERT_TRUE(pin) << pin.error();

  std::map<std::string, unsigned> modes;
  struct stat st {};
  ASSERT_EQ(::lstat(home.c_str(), &st), 0);
  modes["."] = st.st_mode & 07777;
  for (const auto& e : fs::recursive_directory_iterator(home)) {
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
    modes[fs::relative(e.path(), home).string()] = st.st_mode & 07777;
  }
  for (const char* name : {"config.json", "desktop-state.json", "agent-tokens.json", "file-access.json",
                           "remote-approval.json", "token", "server.log"})
    EXPECT_TRUE(modes.contains(name)) << name << " was not written";
  for (const auto& [name, mode] : modes) {
    const bool folder = fs::is_directory(home / name);
    EXPECT_EQ(mode, folder ? 0700u : 0600u) << name << " has mode 0" << std::oct << mode;
  }
  controller->shutting_down.store(true);
}

}  // namespace
}  // namespace qv::service::operations
