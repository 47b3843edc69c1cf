/*
 * Builds the environment handed to a command from a list of name and value pairs. Each name first
 * goes through the removal rule; what passes is gathered in a map whose key decides which names
 * count as the same. The temporary-folder names are written last, and the result is then sorted
 * without regard to case.
 */
#include "core/exec/env_scrub.h"

#include <algorithm>
#include <array>
#include <map>

#include "core/base/text.h"

namespace qv::exec {

bool exec_env_name_removed(std::string_view name) {
  const std::string key = ascii_upper(name);
  if (key.starts_with("VELK_CONNECTOR_") || key.starts_with("QUORVANE_")) return true;
  if (key.find("AGENT_TOKEN") != std::string::npos) return true;
  static constexpr std::array<std::string_view, 19> kExact = {
      "GH_TOKEN",          "HF_TOKEN",          "NPM_TOKEN",         "PYPI_TOKEN",
      "SLACK_TOKEN",       "GITHUB_TOKEN",      "NUGET_API_KEY",     "DISCORD_TOKEN",
      "OPENAI_API_KEY",    "GOOGLE_API_KEY",    "GEMINI_API_KEY",    "DOCKER_PASSWORD",
      "AWS_SESSION_TOKEN", "ANTHROPIC_API_KEY", "TELEGRAM_BOT_TOKEN", "AZURE_CLIENT_SECRET",
      "AWS_SECRET_ACCESS_KEY", "HUGGING_FACE_HUB_TOKEN", "AWS_CONTAINER_CREDENTIALS"};
  if (std::find(kExact.begin(), kExact.end(), key) != kExact.end()) return true;
  static constexpr std::array<std::string_view, 9> kParts = {"TOKEN",       "SECRET",     "PASSWORD",
                                                             "PASSWD",      "API_KEY",    "APIKEY",
                                                             "PRIVATE_KEY", "ACCESS_KEY", "CREDENTIAL"};
  // A credential word counts anywhere in the name, so my_api_key_file is dropped because its
  // upper-cased form contains API_KEY.
  return std::any_of(kParts.begin(), kParts.end(),
                     [&](std::string_view p) { return key.find(p) != std::string::npos; });
}

EnvEntries scrub_environment(const EnvEntries& environment, const std::filesystem::path& scratch_dir,
                             bool case_insensitive) {
  // Key -> (name, value); the key orders the result.
  std::map<std::string, std::pair<std::string, std::string>> kept;
  auto key_of = [&](std::string_view name) {
    return case_insensitive ? ascii_upper(utf8_lossy(name)) : std::string(name);
  };
  for (const auto& [name, value] : environment) {
    if (exec_env_name_removed(name)) continue;
    // The spelling is replaced along with the value: when case is ignored, Path followed by PATH
    // leaves one entry, spelled PATH.
    kept[key_of(name)] = {name, value};
  }
  std::string scratch = scratch_dir.string();
  if (scratch.starts_with("\\\\?\\")) scratch.erase(0, 4);
  // Runs after the copy loop so that inherited values lose. With case ignored, an inherited Temp
  // has the key TEMP and is overwritten too.
  for (const char* name : {"TEMP", "TMP", "TMPDIR"}) kept[name] = {name, scratch};
  EnvEntries out;
  for (auto& [key, entry] : kept) out.push_back(std::move(entry));
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return ascii_upper(a.first) < ascii_upper(b.first); });
  return out;
}

}  // namespace qv::exec
