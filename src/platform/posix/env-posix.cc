/*
 * Answers questions about the process's surroundings: environment variables, home and user
 * folders, UI languages, locale, host name and executable path. Variables set through
 * set_env_for_this_process are recorded in one static name list; environment_entries leaves those
 * names out, and so does environment_for_children, which is built on it. Lookups of user folders
 * start at profile_dir, consult XDG variables or user-dirs.dirs, and end in a fixed name below the
 * home folder. Absence is reported as nullopt or an empty result.
 */
#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/env.h"
#include "platform/fs.h"

extern char** environ;

namespace qv::platform {

namespace {
// Written before any other thread exists, read-only after.
std::vector<std::string>& own_names() {
  // Built on the first call. Only that construction is synchronized by the language; later use of
  // the vector takes no lock.
  static std::vector<std::string> names;
  return names;
}
}  // namespace

std::vector<std::pair<std::string, std::string>> environment_entries() {
  std::vector<std::pair<std::string, std::string>> out;
  const std::vector<std::string>& own = own_names();
  // environ itself can be null, for instance after clearenv, hence the check of e before *e.
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string name(entry.substr(0, eq));
    // A recorded name stays hidden even if set_env gives it another value later.
    if (std::find(own.begin(), own.end(), name) != own.end()) continue;
    // Only the first '=' separates: "A=b=c" gives the name "A" and the value "b=c".
    out.emplace_back(std::move(name), std::string(entry.substr(eq + 1)));
  }
  return out;
}

void set_env_for_this_process(std::string_view name, std::string_view value) {
  // An existing variable wins, even an empty one, and is not recorded, so children still receive
  // it.
  if (get_env(name)) return;
  set_env(name, value);
  own_names().emplace_back(name);
}

const std::vector<std::string>& env_names_for_this_process() { return own_names(); }

std::vector<std::string> environment_for_children() {
  std::vector<std::string> out;
  for (auto& [name, value] : environment_entries()) out.push_back(name + "=" + value);
  return out;
}

std::optional<std::string> get_env(std::string_view name) {
  // The copy supplies the terminating null that a string_view need not have.
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

void set_env(std::string_view name, std::string_view value) {
  ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void unset_env(std::string_view name) { ::unsetenv(std::string(name).c_str()); }

// An empty HOME counts as unset; the password database entry of the real user is asked next.
std::optional<std::filesystem::path> profile_dir() {
  if (auto home = get_env("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
    return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

namespace {

// The value of a user-dirs.dirs assignment: shell-quoted (a backslash
// escapes the next character), "$HOME" or "$HOME/..." relative to the
// home folder, or an absolute path. None for anything else.
std::optional<std::filesystem::path> xdg_value(std::string_view v,
                                               const std::filesystem::path& home) {
  std::string text;
  if (v.size() >= 2 && v.front() == '"') {
    std::size_t i = 1;
    for (; i < v.size() && v[i] != '"'; ++i) {
      // Stepping over the backslash keeps an escaped quote from ending the loop: "a\"b" in quotes
      // yields a"b.
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      text += v[i];
    }
    if (i >= v.size()) return std::nullopt;  // no closing quote
  } else {
    text = std::string(v);
  }
  if (text == "$HOME" || text.starts_with("$HOME/")) {
    // Drops the five characters of "$HOME". For "$HOME//Music" the slashes must go too, because
    // joining a path with an absolute one discards the left side, here the home folder.
    std::string rest = text.substr(5);
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    return rest.empty() ? home : home / rest;
  }
  if (!text.empty() && text.front() == '/') return std::filesystem::path(text);
  return std::nullopt;
}

// Reads one XDG_<NAME>_DIR entry of ~/.config/user-dirs.dirs ($XDG_CONFIG_HOME
// when set). The file is read as the shell would source it: comments and
// blank lines skipped, leading blanks allowed, the last assignment wins.
std::optional<std::filesystem::path> xdg_user_dir(const std::string& key,
                                                  const std::filesystem::path& home) {
  std::filesystem::path conf = home / ".config";
  if (auto x = get_env("XDG_CONFIG_HOME"); x && !x->empty() && x->front() == '/') conf = *x;
  // Read through the platform layer: close-on-exec, and a FIFO planted in
  // its place cannot block the start.
  auto text = read_file(conf / "user-dirs.dirs", 1 << 20);
  // A file that is missing, unreadable or over 1 MiB acts like an empty one, so the caller uses
  // its fallback.
  std::istringstream in(text ? *text : std::string());
  std::string line;
  const std::string prefix = "XDG_" + key + "_DIR=";
  std::optional<std::filesystem::path> found;
  while (std::getline(in, line)) {
    std::string_view l = line;
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    while (!l.empty() && (l.back() == ' ' || l.back() == '\t' || l.back() == '\r')) l.remove_suffix(1);
    if (!l.starts_with(prefix)) continue;
    // Assigned even when the value is unusable: a malformed last line cancels a good earlier one.
    found = xdg_value(l.substr(prefix.size()), home);
  }
  return found;
}

}  // namespace

std::optional<std::filesystem::path> known_folder(KnownFolder which) {
  auto home = profile_dir();
  if (!home) return std::nullopt;
  // The resulting path is not checked for existence.
  auto user_dir = [&](const char* key, const char* fallback) {
    if (auto p = xdg_user_dir(key, *home)) return *p;
    return *home / fallback;
  };
  switch (which) {
    case KnownFolder::desktop: return user_dir("DESKTOP", "Desktop");
    case KnownFolder::documents: return user_dir("DOCUMENTS", "Documents");
    // The key is singular, unlike the folder's default name.
    case KnownFolder::downloads: return user_dir("DOWNLOAD", "Downloads");
    case KnownFolder::pictures: return user_dir("PICTURES", "Pictures");
    case KnownFolder::music: return user_dir("MUSIC", "Music");
    case KnownFolder::videos: return user_dir("VIDEOS", "Videos");
    case KnownFolder::app_data_roaming: {
      if (auto x = get_env("XDG_CONFIG_HOME"); x && !x->empty() && x->front() == '/') return *x;
      return *home / ".config";
    }
    case KnownFolder::app_data_local: {
      if (auto x = get_env("XDG_DATA_HOME"); x && !x->empty() && x->front() == '/') return *x;
      return *home / ".local" / "share";
    }
    case KnownFolder::program_files: return std::filesystem::path("/usr");
    case KnownFolder::windows: return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::string> preferred_ui_languages() {
  std::vector<std::string> out;
  auto list = get_env("LANGUAGE");
  if (!list) return out;
  std::string::size_type start = 0;
  while (start <= list->size()) {
    auto end = list->find(':', start);
    if (end == std::string::npos) end = list->size();
    if (end > start) out.push_back(list->substr(start, end - start));
    // Steps over the colon. With "de::en" start goes 0, 3, 4, 7: the empty item at 3 is skipped,
    // and 7 exceeds the size of 6, which ends the loop.
    start = end + 1;
  }
  return out;
}

std::optional<std::string> default_locale_name() {
  // The order is the POSIX precedence for message locales; an empty variable counts as unset.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto v = get_env(name); v && !v->empty()) return v;
  }
  return std::nullopt;
}

std::string host_name() {
  // Zeroed, with the last byte withheld from gethostname, so the text is terminated even if the
  // name is cut.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

bool running_under_wine() { return false; }

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

}  // namespace qv::platform
