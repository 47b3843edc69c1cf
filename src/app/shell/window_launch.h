// How the main window is started on Windows: the system's Edge in app mode
// on a launch ticket of the page bridge, in a browser profile of its own
// beside the data folder (so the window is its own process and the page's
// local storage stays with this data folder); the default browser when
// Edge is missing. Decisions on what the system said, tested on every
// host; shell/win32/browser_window.h acts on them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv::app {

// What the system says of Edge's place, as UTF-8 texts.
struct EdgePlaces {
  std::optional<std::string> app_paths;          // the App Paths entry of msedge.exe
  std::optional<std::string> program_files_x86;  // %ProgramFiles(x86)%
  std::optional<std::string> program_files;      // %ProgramFiles%
};

// Where msedge.exe may be, in the order tried: the registered path, then
// Edge's install folder below %ProgramFiles(x86)% and %ProgramFiles%.
std::vector<std::string> edge_candidates(const EdgePlaces& places);

// "<data folder>-window", beside the data folder.
std::filesystem::path window_profile_dir(const std::filesystem::path& data_dir);

struct WindowLaunch {
  // Edge is missing: the address goes to the default browser.
  bool default_browser = false;
  std::string program;  // Edge, when not default_browser
  std::vector<std::string> args;
  std::string url;
};

WindowLaunch plan_window_launch(const std::optional<std::string>& edge, std::string url,
                                const std::filesystem::path& profile_dir, int width, int height);

}  // namespace qv::app
