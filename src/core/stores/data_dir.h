// Where the data lives: the production data folder, the run profiles and
// their development data homes, and the expansion of configured folders.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"

namespace qv::stores {

// The profile folder joined with ".velk-bridge"; ".velk-bridge" below the
// working folder when there is no profile folder. Never fails.
std::filesystem::path bridge_data_dir();

// Canonical text of a folder (the longest existing ancestor resolved),
// every trailing "\" and "/" removed, so that two spellings compare equal.
std::string normalize_dir_path(const std::filesystem::path& p);

// "~", "~/x" and "~\x" onto the profile folder, then "%NAME%" references
// from the environment, left to right, unset names kept as written.
std::string expand_config_folder(const std::string& text);

// A path below the profile folder (raw or canonical spelling) rewritten
// onto the canonical profile folder; others unchanged.
std::filesystem::path user_profile_dir(const std::filesystem::path& p);

// The configured roots whose expanded folder exists as a directory, in
// alias order; the rest are dropped silently.
std::vector<std::pair<std::string, std::filesystem::path>> existing_config_dirs(
    const std::map<std::string, std::string>& roots);

// Component-wise: does `p` lie at or below `base`? Both are taken as given.
bool path_is_at_or_below(const std::filesystem::path& p, const std::filesystem::path& base);

enum class ProfileKind { production, development, onboarding_qa };

struct RunProfile {
  ProfileKind kind = ProfileKind::production;
  std::filesystem::path data_dir;
  bool production() const { return kind == ProfileKind::production; }
  bool onboarding_qa() const { return kind == ProfileKind::onboarding_qa; }
};

// The values "--profile" takes, as the refusal and the help list them.
inline constexpr std::string_view kProfileNames = "production, development (or dev), onboarding-qa";

// The value after the first "--profile" argument ("--profile=x" is not
// recognised); none means production. `args` excludes the program path.
// An unknown value is refused with a text that names it and kProfileNames.
Result<ProfileKind> parse_profile_argument(const std::vector<std::string>& args);

// The profile and its data folder. Outside production the data home is
// VELK_CONNECTOR_DEV_HOME (an empty value is refused) or
// <local app data>/VelkConnector/<profile>, and it may not equal, lie in
// or contain the production folder. Refusals are localized texts.
Result<RunProfile> resolve_run_profile(const std::vector<std::string>& args);

// The collision rule itself, on normalized texts.
bool data_homes_collide(const std::string& dev, const std::string& production);

}  // namespace qv::stores
