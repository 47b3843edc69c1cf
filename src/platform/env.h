// The user's environment: variables, folders, languages, identity.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::platform {

std::optional<std::string> get_env(std::string_view name);
// Changes this process's environment (tests, and children that inherit it).
void set_env(std::string_view name, std::string_view value);
void unset_env(std::string_view name);

// Every variable of this process's environment in its order, as (name,
// value), without those set by set_env_for_this_process: what a command
// is given. On Windows a name may begin with "=" (the per-drive folders).
std::vector<std::pair<std::string, std::string>> environment_entries();

#if !defined(_WIN32)
// A choice for this process's own libraries that they take only from the
// environment (GTK's and WebKit's rendering): set unless the user's
// environment has the name already, and then kept from the commands and
// programs this process starts. Only before any other thread exists.
void set_env_for_this_process(std::string_view name, std::string_view value);
// The names set so (launchers that copy the environment themselves take
// them out).
const std::vector<std::string>& env_names_for_this_process();
// environment_entries() as "NAME=value": what a program this process starts
// inherits unless it is given an environment of its own.
std::vector<std::string> environment_for_children();
#endif

// The user's profile folder (FOLDERID_Profile; $HOME or the password
// database on POSIX). None when it cannot be obtained.
std::optional<std::filesystem::path> profile_dir();

enum class KnownFolder {
  desktop,
  documents,
  downloads,
  pictures,
  music,
  videos,
  app_data_roaming,   // ~/.config on Linux
  app_data_local,     // ~/.local/share on Linux
  program_files,     // /usr on Linux
  windows,          // none on Linux
};

// Known folders: the XDG user folders (~/.config/user-dirs.dirs) on Linux,
// SHGetKnownFolderPath on Windows. None when the system has no such folder.
std::optional<std::filesystem::path> known_folder(KnownFolder which);

// The user's preferred UI languages in the system's order, as language
// names ("ja-JP", "en_US.UTF-8"). Linux: the LANGUAGE list, then LC_ALL,
// LC_MESSAGES, LANG (the first set one). Empty when none is known.
std::vector<std::string> preferred_ui_languages();

// The user's default locale name, or none.
std::optional<std::string> default_locale_name();

// The computer's name (COMPUTERNAME on Windows, the host name on Linux).
std::string host_name();

// True inside Wine (ntdll exports wine_get_version); tests use it to skip
// calls that Wine does not honour.
bool running_under_wine();

// The running program's own file, when the system tells it.
std::optional<std::filesystem::path> executable_path();

}  // namespace qv::platform
