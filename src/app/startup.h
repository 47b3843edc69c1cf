// Start-up of the desktop program: language, run profile and data folder,
// the application context (built on its own thread with an 8 MiB stack),
// the identifier and the window's start settings for the profile, then the
// shell, whose event loop keeps the main thread until the process ends.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/stores/data_dir.h"
#include "app/updater/updater_runtime.h"

namespace qv::app {

// Exit codes: 0 for an orderly exit; kRefusedStart for a start refused
// before anything was created (unknown profile, a development data home
// that touches the production one); kContextFailed when the application
// context cannot be built; kShellFailed when the shell cannot be built.
inline constexpr int kRefusedStart = 2;
inline constexpr int kContextFailed = 101;
inline constexpr int kShellFailed = 1;
inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Which program this is. The shipped one never serves the page bridge in
// the production profile and verifies certificates against the system's
// roots only. The page-test build (`quorvane-test-bridge`, built only with
// the CMake option QV_TEST_BRIDGE, never installed or shipped) is the same
// program but for these: the page bridge (QV_PAGE_BRIDGE=1) is served in
// the production profile too; the public connection test trusts the CA
// file named by QV_TEST_CA_FILE in place of the system's roots; the update
// feed follows QV_UPDATE_MANIFEST_URL, QV_CHANGELOG_RAW_BASE and
// QV_UPDATE_CA_FILE in production too (either build follows them outside
// production), and checks releases against the key in QV_TEST_UPDATE_KEY
// (the shipped program keeps the key it was built with in every profile).
enum class Build { shipped, page_test };

// What the environment asks of the start for this build and profile.
struct StartOptions {
  bool page_bridge = false;  // QV_PAGE_BRIDGE=1: the page and its bridge on a loopback port
  bool page_trace = false;   // QV_PAGE_CONSOLE=1 outside production: the page's console on stdout
  std::optional<std::filesystem::path> connection_test_ca_file;
  updater::TestFeed update_feed;
};
StartOptions start_options_from_env(const stores::RunProfile& profile, Build build);

class DesktopApp;

// `add_commands`: the page-test build's commands of its own, added to the
// program before its shell starts.
int run(int argc, char** argv, Build build = Build::shipped,
        const std::function<void(DesktopApp&)>& add_commands = {});

}  // namespace qv::app
