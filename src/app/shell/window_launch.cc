#include "app/shell/window_launch.h"

namespace qv::app {

namespace {

constexpr std::string_view kEdgeBelowProgramFiles = "\\Microsoft\\Edge\\Application\\msedge.exe";

std::optional<std::string> below(const std::optional<std::string>& folder) {
  if (!folder || folder->empty()) return std::nullopt;
  std::string f = *folder;
  while (!f.empty() && (f.back() == '\\' || f.back() == '/')) f.pop_back();
  return f + std::string(kEdgeBelowProgramFiles);
}

std::string utf8(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace

std::vector<std::string> edge_candidates(const EdgePlaces& places) {
  std::vector<std::string> out;
  if (places.app_paths) {
    // The registry may hold the path in quotes.
    std::string p = *places.app_paths;
    if (p.size() >= 2 && p.front() == '"' && p.back() == '"') p = p.substr(1, p.size() - 2);
    if (!p.empty()) out.push_back(std::move(p));
  }
  for (const auto& folder : {places.program_files_x86, places.program_files})
    if (auto p = below(folder)) out.push_back(std::move(*p));
  return out;
}

std::filesystem::path window_profile_dir(const std::filesystem::path& data_dir) {
  std::filesystem::path dir = data_dir;
  if (!dir.has_filename()) dir = dir.parent_path();
  std::filesystem::path name = dir.filename();
  name += "-window";
  return dir.parent_path() / name;
}

WindowLaunch plan_window_launch(const std::optional<std::string>& edge, std::string url,
                                const std::filesystem::path& profile_dir, int width, int height) {
  WindowLaunch launch;
  if (!edge) {
    launch.default_browser = true;
    launch.url = std::move(url);
    return launch;
  }
  launch.program = *edge;
  launch.args = {"--app=" + url,
                 "--user-data-dir=" + utf8(profile_dir),
                 "--no-first-run",
                 "--no-default-browser-check",
                 "--window-size=" + std::to_string(width) + "," + std::to_string(height)};
  launch.url = std::move(url);
  return launch;
}

}  // namespace qv::app
