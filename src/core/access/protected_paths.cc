/*
 * Builds the read and write lists of protected paths in three steps. gather_protected_path_inputs
 * asks the platform for folders and environment variables, the two system builders turn the
 * answers into ordered candidate texts without touching the disk, and production_protected_lists
 * canonicalizes those and drops the covered ones. An optional folder that is unknown stays nullopt
 * throughout and merely contributes no entries. Order matters: the write list starts as a copy of
 * the finished read list, and the write-only extras are tested against that copy.
 */
#include "core/access/protected_paths.h"

#include "core/base/text.h"
#include "core/files/canonical.h"
#include "platform/env.h"

namespace qv::access {

namespace fs = std::filesystem;

namespace {

// Only '/' in `rest` becomes the separator of the style; names already written with '\' pass
// through as they are. A base that ends in a separator gets no second one: "C:\" and "everything"
// give "C:\everything".
std::string join(const std::string& base, std::string_view rest, files::PathStyle style) {
  std::string out = base;
  const char sep = style == files::PathStyle::windows ? '\\' : '/';
  if (!out.empty() && !files::is_path_separator(out.back(), style)) out += sep;
  for (char c : rest) out += (c == '/' ? sep : c);
  return out;
}

void add_under(std::vector<std::string>& out, const std::optional<std::string>& base,
               std::initializer_list<std::string_view> names, files::PathStyle style) {
  // An empty base is skipped like an unknown one, since join would otherwise yield a bare relative
  // name such as ".ssh".
  if (!base || base->empty()) return;
  for (std::string_view n : names) out.push_back(join(*base, n, style));
}

// For values that are complete folders themselves; an unset or empty one must not put an empty
// path into the list.
void add_env(std::vector<std::string>& out, const std::optional<std::string>& value) {
  if (value && !value->empty()) out.push_back(*value);
}

// The folder part of a path text, or none when it has none.
std::optional<std::string> parent_text(const std::string& path, files::PathStyle style) {
  // Trailing separators do not count as an empty last name, so "/a/b/" and "/a/b" both have the
  // parent "/a".
  std::size_t end = path.size();
  while (end > 0 && files::is_path_separator(path[end - 1], style)) --end;
  std::size_t cut = end;
  while (cut > 0 && !files::is_path_separator(path[cut - 1], style)) --cut;
  // Nothing precedes the last name: a bare "qv.exe", an empty text and "/" itself have no parent.
  if (cut == 0) return std::nullopt;
  std::string parent = path.substr(0, cut);
  // Keep the separator of a root ("C:\", "/"); drop it otherwise.
  std::string trimmed = parent;
  while (trimmed.size() > 1 && files::is_path_separator(trimmed.back(), style)) trimmed.pop_back();
  // For "C:\qv.exe" trimming leaves "C:", which on Windows means the current folder of that drive,
  // so the untrimmed "C:\" is returned. "C:\apps\qv.exe" gives "C:\apps".
  if (files::is_drive_root(parent, style) || trimmed.empty() || (style == files::PathStyle::windows && trimmed.back() == ':'))
    return parent;
  return trimmed;
}

// Empty for a path that consists only of separators.
std::string last_name(const std::string& path, files::PathStyle style) {
  std::size_t end = path.size();
  while (end > 0 && files::is_path_separator(path[end - 1], style)) --end;
  std::size_t cut = end;
  while (cut > 0 && !files::is_path_separator(path[cut - 1], style)) --cut;
  return path.substr(cut, end - cut);
}

// Only ASCII letters are folded; other bytes must match exactly.
bool ends_with_ignore_ascii_case(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char a = s[s.size() - suffix.size() + i], b = suffix[i];
    if (ascii_lower(a) != ascii_lower(b)) return false;
  }
  return true;
}

std::optional<std::string> text_of(const std::optional<fs::path>& p) {
  if (!p) return std::nullopt;
  return files::path_text(*p);
}

}  // namespace

std::vector<std::string> install_location_candidates(const ProtectedPathInputs& in, files::PathStyle style) {
  // Without a known executable, or when its text has no folder part, the write list simply gets no
  // install entry.
  if (!in.executable) return {};
  const std::string& exe = *in.executable;
  auto dir = parent_text(exe, style);
  if (!dir) return {};
  // Each test goes one folder up: "/Applications/X.app/Contents/MacOS/x" ends at
  // "/Applications/X.app". "MacOS" and "Contents" must match in case, ".app" need not. If one step
  // fails, the general rule below decides.
  if (last_name(*dir, style) == "MacOS") {
    if (auto contents = parent_text(*dir, style); contents && last_name(*contents, style) == "Contents") {
      if (auto bundle = parent_text(*contents, style); bundle && ends_with_ignore_ascii_case(last_name(*bundle, style), ".app"))
        return {*bundle};
    }
  }
  // The program may lie loose among the user's own files. Listing the whole folder would
  // write-protect all of them, so only two entries are made: for "C:\Users\a\Downloads\qv.exe"
  // that file and "C:\Users\a\Downloads\everything".
  bool personal = files::is_drive_root(*dir, style);
  for (const auto* base : {&in.profile, &in.desktop, &in.downloads, &in.documents})
    if (*base && !(*base)->empty() && files::path_starts_with_ignore_case(*dir, **base, style)) personal = true;
  if (personal) return {exe, join(*dir, "everything", style)};
  return {*dir};
}

ProtectedCandidates windows_protected_candidates(const ProtectedPathInputs& in) {
  constexpr files::PathStyle w = files::PathStyle::windows;
  ProtectedCandidates c;
  // Goes first so that later candidates inside the data folder count as covered and are dropped
  // from the production lists.
  c.read.push_back(in.data_dir);
  add_under(c.read, in.profile,
            {".ssh", ".aws", ".gnupg", ".docker", ".kube", ".azure", ".config\\gcloud", ".npmrc", ".pypirc", ".netrc",
             "_netrc", ".git-credentials", ".bash_history", ".zsh_history", ".m2\\settings.xml",
             ".gradle\\gradle.properties", ".config\\hub"},
            w);
  add_under(c.read, in.roaming_app_data,
            {"gcloud", "Mozilla\\Firefox\\Profiles", "Thunderbird", "GitHub CLI", "terraform.d", "s3cmd.ini",
             "Code\\User\\globalStorage", "Code - Insiders\\User\\globalStorage", "VSCodium\\User\\globalStorage",
             "Cursor\\User\\globalStorage"},
            w);
  add_under(c.read, in.local_app_data, {"Google\\Chrome\\User Data", "Microsoft\\Edge\\User Data"}, w);

  add_under(c.write_extra, in.roaming_app_data, {"Microsoft\\Windows\\Start Menu\\Programs\\Startup"}, w);
  // "StartUp" with a capital U, as the system spells this one.
  add_under(c.write_extra, in.program_data, {"Microsoft\\Windows\\Start Menu\\Programs\\StartUp"}, w);
  // These are whole folders, so the install candidate "C:\Program Files\qv" is later covered by
  // `program_files` and not listed again.
  add_env(c.write_extra, in.system_root);
  add_env(c.write_extra, in.program_files);
  add_env(c.write_extra, in.program_files_x86);
  add_under(c.write_extra, in.local_app_data, {"Programs"}, w);
  add_under(c.write_extra, in.documents, {"PowerShell", "WindowsPowerShell"}, w);
  // Shell start-up files and .gitconfig can name commands that run later, hence the protection
  // from writing. Being in `write_extra` alone, they add nothing to the read list.
  add_under(c.write_extra, in.profile,
            {".gitconfig", ".bashrc", ".bash_profile", ".zshrc", ".zprofile", ".zshenv", ".profile"}, w);
  // The temporary vector lives until the loop ends, so its strings can be moved out.
  for (std::string& s : install_location_candidates(in, w)) c.write_extra.push_back(std::move(s));
  return c;
}

ProtectedCandidates linux_protected_candidates(const ProtectedPathInputs& in) {
  constexpr files::PathStyle p = files::PathStyle::posix;
  ProtectedCandidates c;
  c.read.push_back(in.data_dir);
  // Credential stores, browser and mail profiles (also those of the snap
  // and flatpak packages), key rings, shell histories and the editors'
  // state databases, where extensions keep their tokens.
  add_under(c.read, in.profile,
            {".ssh", ".gnupg", ".aws", ".azure", ".kube", ".docker", ".netrc", ".git-credentials", ".npmrc",
             ".pypirc", ".password-store", ".mozilla", ".pki", ".pgpass", ".vault-token", ".cargo/credentials.toml",
             ".Xauthority", ".bash_history", ".zsh_history", ".my.cnf", ".s3cfg", ".m2/settings.xml",
             ".gradle/gradle.properties", ".terraform.d/credentials.tfrc.json", ".thunderbird", "snap/firefox",
             "snap/chromium", "snap/brave", "snap/thunderbird", ".var/app/org.mozilla.firefox",
             ".var/app/org.mozilla.Thunderbird", ".var/app/org.chromium.Chromium", ".var/app/com.google.Chrome",
             ".var/app/com.brave.Browser", ".var/app/com.microsoft.Edge", ".var/app/com.vivaldi.Vivaldi",
             ".var/app/io.github.ungoogled_software.ungoogled_chromium", ".var/app/org.mozilla.firefox_nightly"},
            p);
  // The base is ~/.config here. Naming "git/credentials" instead of "git" keeps the rest of that
  // folder off the read list; "git" as a whole is added for writing below.
  add_under(c.read, in.roaming_app_data,
            {"gcloud", "google-chrome", "chromium", "microsoft-edge", "BraveSoftware", "gh", "rclone", "git/credentials",
             "sops", "op", "hub", "Code/User/globalStorage", "Code - Insiders/User/globalStorage",
             "Code - OSS/User/globalStorage", "VSCodium/User/globalStorage", "Cursor/User/globalStorage"},
            p);
  add_under(c.read, in.local_app_data, {"keyrings", "kwalletd"}, p);

  // What runs at the next log-in or boot.
  add_under(c.write_extra, in.roaming_app_data, {"autostart", "systemd", "environment.d", "fish", "git"}, p);
  add_under(c.write_extra, in.profile,
            {".bashrc", ".bash_profile", ".bash_login", ".bash_logout", ".profile", ".zshrc", ".zprofile", ".zshenv",
             ".zlogin", ".xprofile", ".xsessionrc", ".gitconfig", ".local/bin"},
            p);
  // Fixed paths, added whatever the system reported about the user. "/usr" also covers an install
  // folder such as "/usr/bin", which the production list then drops.
  for (const char* system : {"/etc", "/usr", "/boot", "/opt"}) c.write_extra.push_back(system);
  for (std::string& s : install_location_candidates(in, p)) c.write_extra.push_back(std::move(s));
  return c;
}

ProtectedPathInputs gather_protected_path_inputs(const fs::path& data_dir) {
  using platform::KnownFolder;
  ProtectedPathInputs in;
  in.data_dir = files::path_text(data_dir);
  in.profile = text_of(platform::profile_dir());
  in.roaming_app_data = text_of(platform::known_folder(KnownFolder::app_data_roaming));
  in.local_app_data = text_of(platform::known_folder(KnownFolder::app_data_local));
  in.documents = text_of(platform::known_folder(KnownFolder::documents));
  in.desktop = text_of(platform::known_folder(KnownFolder::desktop));
  in.downloads = text_of(platform::known_folder(KnownFolder::downloads));
  // On other hosts the four variables stay nullopt; linux_protected_candidates does not look at
  // them.
  if (files::kHostPathStyle == files::PathStyle::windows) {
    in.program_files = platform::get_env("ProgramFiles");
    in.program_files_x86 = platform::get_env("ProgramFiles(x86)");
    in.program_data = platform::get_env("ProgramData");
    in.system_root = platform::get_env("SystemRoot");
  }
  in.executable = text_of(platform::executable_path());
  return in;
}

void push_root_unless_covered(files::ProtectedList& list, const fs::path& candidate) {
  // The coverage test has to see the canonical form, so that a link into a listed folder is
  // recognized as covered. If no canonical form can be had, the path as given is kept and the
  // entry is not lost.
  fs::path p = candidate;
  if (auto c = files::canonical_path(candidate)) p = files::strip_verbatim_prefix(*c);
  // Looks one way only: after "/a", "/a/b" is dropped, but after "/a/b", "/a" is still appended
  // and both stay. That is how ~/.config/git/credentials and the later ~/.config/git can both be
  // in the write list.
  if (list.holds(p)) return;
  list.push_back(std::move(p));
}

ProtectedLists production_protected_lists(const ProtectedPathInputs& in) {
  const ProtectedCandidates c =
      files::kHostPathStyle == files::PathStyle::windows ? windows_protected_candidates(in) : linux_protected_candidates(in);
  ProtectedLists out;
  for (const std::string& s : c.read) push_root_unless_covered(out.read, files::path_from_text(s));
  // Must stand between the loops: after the first, so that `write` receives every read entry, and
  // before the second, so that the extras are tested against those entries without getting into
  // `read`.
  out.write = out.read;
  for (const std::string& s : c.write_extra) push_root_unless_covered(out.write, files::path_from_text(s));
  return out;
}

// Lists single entries and not the data folder itself, so a new file in that folder is covered
// only once its name is in kNames. Credential stores and system folders are not part of these
// lists.
ProtectedLists development_protected_lists(const fs::path& data_dir) {
  static constexpr std::string_view kNames[] = {
      "config.json",          "token",          "agent-token",        "agent-tokens.json", "remote-approval.json",
      "desktop-state.json",   "file-access.json", "file-name-index.json", "search-indexes", "search-index-state",
      "everything",           "audit.log",      "server.log"};
  ProtectedLists out;
  for (std::string_view name : kNames) {
    fs::path p = data_dir / name;
    // Done for each entry by itself, so one that is a link is listed by its target; an entry
    // without a canonical form keeps the joined path.
    if (auto c = files::canonical_path(p)) p = files::strip_verbatim_prefix(*c);
    out.read.push_back(p);
  }
  out.write = out.read;
  return out;
}

}  // namespace qv::access
