/*
 * Builds lists of path entries from a few base folders and tests paths against them. The Linux and
 * Windows functions feed name lists through a Builder, which joins them to the bases that are
 * known and drops repeats. RunsLaterTable then splits the entries into components and walks them
 * in list order, so the position of an entry decides which reason is reported. The host functions
 * gather the base folders, build the list a second time from their canonical forms and merge the
 * two before compiling.
 */
#include "core/files/runs_later.h"

#include <initializer_list>

#include "core/base/text.h"
#include "core/files/canonical.h"
#include "platform/env.h"
#include "platform/unicode.h"

namespace qv::files {

namespace fs = std::filesystem;

namespace {

using R = RunsLater;

// Appends to a vector owned by the caller, which must outlive the builder. Entries land in the
// order of the calls, and that order matters later because RunsLaterTable::match stops at the
// first hit.
class Builder {
 public:
  Builder(std::vector<RunsLaterEntry>& out, PathStyle style) : out_(out), style_(style) {}

  // `names` below `base` ("/" separates names in them whatever the style).
  void under(const std::optional<std::string>& base, R what, std::initializer_list<std::string_view> names) {
    // An unknown base adds nothing. An empty one must be skipped too: joined to it, a name would
    // become a relative entry such as ".bashrc".
    if (!base || base->empty()) return;
    for (std::string_view n : names) add(join(*base, n), what);
  }

  // The same names below each distinct base.
  void under_each(std::initializer_list<const std::optional<std::string>*> bases, R what,
                  std::initializer_list<std::string_view> names) {
    // Bases already used, so that $XDG_CONFIG_HOME set to the default ~/.config does not list the
    // names twice.
    std::vector<std::string> seen;
    for (const auto* b : bases) {
      if (!*b || (*b)->empty()) continue;
      bool dup = false;
      // Two bases count as the same when each is a prefix of the other, ignoring case. One
      // direction alone would also drop a base nested in an earlier one, such as
      // /home/a/.config/alt after /home/a/.config. Bases that differ in case need no second set,
      // as matching ignores case as well.
      for (const std::string& s : seen) dup |= path_starts_with_ignore_case(s, **b, style_) && path_starts_with_ignore_case(**b, s, style_);
      if (dup) continue;
      seen.push_back(**b);
      under(*b, what, names);
    }
  }

 private:
  // Names are written with "/" in the lists and turned into the style's separator here:
  // `C:\Users\a` and "go/bin" give `C:\Users\a\go\bin`. A base that already ends in a separator,
  // such as "/", gets no second one.
  std::string join(const std::string& base, std::string_view rest) const {
    std::string out = base;
    const char sep = style_ == PathStyle::windows ? '\\' : '/';
    if (!out.empty() && !is_path_separator(out.back(), style_)) out += sep;
    for (char c : rest) out += (c == '/' ? sep : c);
    return out;
  }
  // Drops an entry only if both text and reason are equal. The same path under two reasons stays
  // in twice, and the earlier one wins in a match.
  void add(std::string path, R what) {
    RunsLaterEntry e{std::move(path), what};
    for (const RunsLaterEntry& have : out_)
      if (have == e) return;
    out_.push_back(std::move(e));
  }

  std::vector<RunsLaterEntry>& out_;
  PathStyle style_;
};

// Makes a derived base in the same way as Builder::join. A missing or empty base yields nullopt,
// which under and under_each skip, so an unknown home never turns into a bare ".config". The early
// return also keeps out.back() valid.
std::optional<std::string> joined(const std::optional<std::string>& base, std::string_view rest, PathStyle style) {
  if (!base || base->empty()) return std::nullopt;
  std::string out = *base;
  const char sep = style == PathStyle::windows ? '\\' : '/';
  if (!is_path_separator(out.back(), style)) out += sep;
  for (char c : rest) out += (c == '/' ? sep : c);
  return out;
}

bool is_ascii(std::string_view s) {
  // The bytes are read as unsigned char: where plain char is signed, a byte from 0x80 up would be
  // negative and pass for ASCII.
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Gives the form in which glob_match compares names. Pattern and name must both come through here,
// since glob_match itself compares exact bytes. Plain ASCII names skip the Unicode conversion.
std::string fold(std::string_view name) {
  if (is_ascii(name)) return ascii_upper(name);
  return platform::uppercase_full(utf8_lossy(name));
}

// `name` against `pattern`, whose "*" stand for any run of characters;
// both already folded.
bool glob_match(std::string_view pattern, std::string_view name) {
  // `star` is the position of the last "*" seen and `resume` the place in the name where the text
  // after it was last tried.
  std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    // The star is tested before the literal comparison, so a "*" that is really in the name cannot
    // use up the wildcard as an ordinary character.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more byte and the rest of the pattern is tried
      // again. With "A*BC" and "ABBC", B matches at 1 but C fails at 2; the star then takes the
      // first B, and BC matches at 2 and 3. Going back to the last star is enough, as an earlier
      // one could gain nothing by taking more.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left over match nothing, so "PYTHON*" accepts "PYTHON"; a literal left over means the
  // name was too short.
  return p == pattern.size();
}

std::optional<std::string> text_of(const std::optional<fs::path>& p) {
  if (!p) return std::nullopt;
  return path_text(*p);
}

std::optional<std::string> canonical_text(const std::optional<std::string>& t) {
  if (!t || t->empty()) return t;
  // The verbatim prefix is removed so that a folder whose canonical form is the same as given
  // yields the same text, and host_runs_later_table can recognise its entries as repeats.
  if (auto c = canonical_path(path_from_text(*t))) return path_text(strip_verbatim_prefix(*c));
  return t;
}

}  // namespace

// Each result is a string literal, so the view stays valid for the whole run.
std::string_view runs_later_text(RunsLater what) {
  switch (what) {
    case R::shell_startup: return "shell start-up files";
    case R::desktop_autostart: return "autostart entries of the desktop session";
    case R::user_services: return "the user's systemd and D-Bus services";
    case R::desktop_session: return "the desktop session, the window manager and its shortcuts";
    case R::launchers: return "application launchers and file-type handlers";
    case R::programs_on_path: return "programs on the user's PATH";
    case R::python_startup: return "Python's user site-packages (.pth files and usercustomize run at every start)";
    case R::interpreter_startup: return "start-up files of interpreters and build tools";
    case R::git_configuration: return "git configuration";
    case R::editor_configuration: return "editor configuration and plug-ins";
    case R::terminal_configuration: return "terminal configuration";
    case R::direnv: return "direnv configuration";
    case R::tool_configuration: return "configuration that makes a tool run commands";
    case R::startup_folder: return "the Startup folder";
    case R::powershell_profile: return "PowerShell profiles";
  }
  // Reached only by a value outside the enumerators. The switch has no default, which lets a
  // compiler warn when a new enumerator lacks its text.
  return "files that run later";
}

// Entries without "*" are whole files or folders, and match covers everything below them. A new
// entry that lies inside a broader one with another reason has to be added before it, or its own
// reason is never reported.
std::vector<RunsLaterEntry> linux_runs_later_entries(const RunsLaterInputs& in) {
  constexpr PathStyle p = PathStyle::posix;
  std::vector<RunsLaterEntry> out;
  Builder b(out, p);
  const auto& home = in.home;
  // Both stay empty when the home folder is unknown; the lists then go only under the XDG folders
  // that were given.
  const std::optional<std::string> home_config = joined(home, ".config", p);
  const std::optional<std::string> home_data = joined(home, ".local/share", p);
  // Each list below the configuration folder and the data folder goes
  // under ~/.config (~/.local/share) and under $XDG_CONFIG_HOME
  // ($XDG_DATA_HOME) when that is set elsewhere.
  auto config = [&](R what, std::initializer_list<std::string_view> names) {
    // The configured folder comes first, so if both name the same folder in different case, its
    // spelling is the one kept.
    b.under_each({&in.config_home, &home_config}, what, names);
  };
  auto data = [&](R what, std::initializer_list<std::string_view> names) {
    b.under_each({&in.data_home, &home_data}, what, names);
  };

  b.under(home, R::shell_startup,
          {".bashrc", ".bash_profile", ".bash_login", ".bash_logout", ".bash_aliases", ".bashrc.d", ".profile",
           ".zshrc", ".zprofile", ".zshenv", ".zlogin", ".zlogout", ".zshrc.d", ".zsh", ".oh-my-zsh", ".kshrc",
           ".mkshrc", ".cshrc", ".tcshrc", ".login", ".logout", ".inputrc", ".xonshrc", ".pam_environment"});
  // These are folders, so files the shells read beside their main one, such as those in fish's
  // conf.d, are covered without being named.
  config(R::shell_startup, {"fish", "xonsh", "nushell", "powershell", "zsh"});
  data(R::shell_startup, {"fish"});

  config(R::desktop_autostart, {"autostart", "plasma-workspace", "lxsession"});
  b.under(home, R::desktop_autostart, {".kde/Autostart", ".kde4/Autostart"});

  // environment.d is here because the systemd user manager takes variables for its services from
  // it.
  config(R::user_services, {"systemd", "environment.d", "upstart"});
  data(R::user_services, {"systemd", "dbus-1"});

  b.under(home, R::desktop_session,
          {".xsession", ".xsessionrc", ".xinitrc", ".xprofile", ".xserverrc", ".xclients", ".Xclients",
           ".Xresources", ".Xdefaults", ".xbindkeysrc", ".gnomerc", ".i3", ".xmonad", ".fluxbox", ".icewm",
           ".jwmrc"});
  config(R::desktop_session,
         {"i3", "i3status", "sway", "hypr", "openbox", "awesome", "bspwm", "sxhkd", "herbstluftwm", "qtile",
          "xmonad", "labwc", "river", "niri", "wayfire.ini", "fluxbox", "icewm", "polybar", "waybar", "dunst",
          "kglobalshortcutsrc", "khotkeysrc", "dconf", "xfce4", "lxqt", "pipewire", "wireplumber", "autorandr"});
  data(R::desktop_session, {"gnome-shell", "plasma", "kwin"});

  config(R::launchers, {"mimeapps.list", "menus"});
  // A desktop file in the user's applications folder takes precedence over the system's file of
  // the same name, so writing one can change what an existing launcher starts.
  data(R::launchers, {"applications", "mime", "kservices5", "kservices6", "kio/servicemenus", "nautilus/scripts",
                      "file-manager/actions", "flatpak/exports"});
  b.under(home, R::launchers, {".mailcap"});

  // Python reads every .pth file and usercustomize in the user
  // site-packages at each start, and the folder comes before the system's
  // packages on the module path.
  b.under(home, R::python_startup, {".local/lib/python*", ".local/lib/pypy*"});
  config(R::python_startup, {"pip"});
  b.under(home, R::python_startup, {".pip", ".pydistutils.cfg"});

  b.under(home, R::programs_on_path,
          {".local/bin", "bin", ".cargo", ".rustup", "go/bin", "go/pkg", ".deno", ".bun", ".volta", ".nvm", ".pyenv",
           ".rbenv", ".sdkman", ".asdf", ".npm-global"});

  b.under(home, R::interpreter_startup,
          {".ipython", ".jupyter", ".Rprofile", ".Renviron", ".irbrc", ".pryrc", ".gemrc", ".gdbinit", ".lldbinit",
           ".psqlrc", ".sqliterc", ".octaverc", ".julia/config", ".ghci", ".sbclrc", ".node_modules",
           ".node_libraries", ".local/lib/node_modules", ".npmrc", ".m2", ".gradle", ".sbt", ".yarnrc",
           ".yarnrc.yml"});
  config(R::interpreter_startup, {"gdb", "yarn"});

  // Git configuration can name commands: an alias starting with "!", a pager or a hooks folder.
  b.under(home, R::git_configuration, {".gitconfig", ".hgrc", ".subversion"});
  config(R::git_configuration, {"git", "hg", "jj"});

  b.under(home, R::editor_configuration,
          {".vimrc", ".vim", ".gvimrc", ".exrc", ".emacs", ".emacs.el", ".emacs.d", ".doom.d", ".spacemacs",
           ".spacemacs.d", ".vscode", ".vscode-oss", ".vscode-server", ".cursor", ".cursor-server"});
  config(R::editor_configuration,
         {"nvim", "emacs", "doom", "micro", "kak", "Code/User", "Code - OSS/User", "Code - Insiders/User",
          "VSCodium/User", "Cursor/User", "sublime-text", "sublime-text-3", "JetBrains", "zed"});
  data(R::editor_configuration, {"nvim", "JetBrains"});

  b.under(home, R::terminal_configuration, {".tmux.conf", ".tmux", ".screenrc", ".wezterm.lua"});
  config(R::terminal_configuration,
         {"tmux", "kitty", "alacritty", "alacritty.toml", "alacritty.yml", "wezterm", "foot", "ghostty",
          "terminator", "starship.toml"});

  config(R::direnv, {"direnv"});
  // direnv keeps the record of allowed .envrc files in its data folder; adding to it would let a
  // file run without the user's approval.
  data(R::direnv, {"direnv"});
  b.under(home, R::direnv, {".direnvrc"});

  // Commands these tools run from their configuration: ssh's
  // ProxyCommand and rc, gpg's pinentry, docker's credential helpers and
  // plug-ins, the cloud tools' credential processes, gh's aliases.
  b.under(home, R::tool_configuration,
          {".ssh", ".gnupg", ".docker", ".kube", ".aws", ".forward", ".procmailrc", ".muttrc", ".mutt"});
  config(R::tool_configuration, {"gh", "mutt", "ranger"});
  return out;
}

// The order rule of the Linux list holds here too, and the startup_folder and launchers entries
// below depend on it.
std::vector<RunsLaterEntry> windows_runs_later_entries(const RunsLaterInputs& in) {
  constexpr PathStyle w = PathStyle::windows;
  std::vector<RunsLaterEntry> out;
  Builder b(out, w);
  const auto& home = in.home;
  const auto& roaming = in.roaming_app_data;
  const auto& local = in.local_app_data;
  const std::optional<std::string> home_config = joined(home, ".config", w);

  // "StartUp" with a capital U, as the system spells the common one.
  b.under(roaming, R::startup_folder, {"Microsoft/Windows/Start Menu/Programs/Startup"});
  b.under(in.program_data, R::startup_folder, {"Microsoft/Windows/Start Menu/Programs/StartUp"});
  b.under(in.documents, R::powershell_profile, {"PowerShell", "WindowsPowerShell"});
  b.under(home, R::powershell_profile, {".config/powershell"});

  b.under(roaming, R::launchers,
          {"Microsoft/Windows/Start Menu", "Microsoft/Internet Explorer/Quick Launch", "Microsoft/Windows/SendTo"});

  b.under(home, R::git_configuration, {".gitconfig", ".config/git", ".hgrc", "mercurial.ini"});
  // With the default base this produces `.config\git` under the home folder again; Builder::add
  // drops it, as the line above has already added the same path and reason.
  b.under_each({&in.config_home, &home_config}, R::git_configuration, {"git"});
  b.under(in.program_data, R::git_configuration, {"Git"});

  // Git for Windows' shells read the same start-up files as on Linux.
  b.under(home, R::shell_startup,
          {".bashrc", ".bash_profile", ".bash_login", ".bash_logout", ".bash_aliases", ".profile", ".zshrc",
           ".zprofile", ".zshenv", ".zlogin", ".inputrc"});
  b.under(roaming, R::shell_startup, {"nushell"});

  b.under(roaming, R::python_startup, {"Python"});
  b.under(roaming, R::python_startup, {"pip"});
  b.under(home, R::python_startup, {"pip", ".pydistutils.cfg", "pydistutils.cfg"});

  b.under(local, R::programs_on_path, {"Microsoft/WindowsApps", "Programs"});
  b.under(roaming, R::programs_on_path, {"npm"});
  b.under(home, R::programs_on_path, {".local/bin", "bin", ".cargo", ".rustup", "go/bin", "go/pkg", ".deno", ".bun",
                                      "scoop/shims", "scoop/apps"});

  b.under(home, R::interpreter_startup,
          {".ipython", ".jupyter", ".Rprofile", ".Renviron", ".irbrc", ".gemrc", ".gdbinit", ".node_modules",
           ".node_libraries", ".npmrc", ".m2", ".gradle", ".yarnrc", ".yarnrc.yml"});

  b.under(home, R::editor_configuration,
          {".vimrc", "_vimrc", ".vim", "vimfiles", ".gvimrc", "_gvimrc", ".emacs", ".emacs.d", ".vscode",
           ".vscode-oss", ".cursor"});
  b.under(roaming, R::editor_configuration,
          {".emacs", ".emacs.d", "Code/User", "Code - Insiders/User", "VSCodium/User", "Cursor/User", "Sublime Text",
           "Sublime Text 3", "JetBrains", "Zed"});
  b.under(local, R::editor_configuration, {"nvim", "nvim-data", "JetBrains"});

  // The "*" replaces the suffix that ends a package's folder name. The underscore before it keeps
  // the first pattern from matching the Preview package, which is why that has a pattern of its
  // own.
  b.under(local, R::terminal_configuration,
          {"Packages/Microsoft.WindowsTerminal_*/LocalState", "Packages/Microsoft.WindowsTerminalPreview_*/LocalState",
           "Microsoft/Windows Terminal"});
  b.under(home, R::terminal_configuration, {".wezterm.lua", ".config/wezterm", ".config/starship.toml"});
  b.under(roaming, R::terminal_configuration, {"alacritty"});

  b.under(home, R::tool_configuration, {".ssh", ".gnupg", ".docker", ".kube", ".aws", ".wslconfig"});
  b.under(roaming, R::tool_configuration, {"GitHub CLI"});
  return out;
}

// Any style other than windows gets the Linux list.
std::vector<RunsLaterEntry> runs_later_entries(const RunsLaterInputs& in, PathStyle style) {
  return style == PathStyle::windows ? windows_runs_later_entries(in) : linux_runs_later_entries(in);
}

// Cuts at whole components: "/home/a/.local/lib/python*" gives "/home/a/.local/lib", not a path
// ending in "python". Names after the pattern go as well, so a Windows Terminal entry is reduced
// to its "Packages" folder, which is broader than what match accepts.
std::string runs_later_fixed_part(std::string_view entry_path, PathStyle style) {
  const std::vector<PathComponent> comps = path_components(entry_path, style);
  std::size_t keep = 0;
  while (keep < comps.size() &&
         !(comps[keep].kind == ComponentKind::normal && comps[keep].text.find('*') != std::string_view::npos))
    ++keep;
  if (keep == comps.size()) return std::string(entry_path);
  return join_components(std::span(comps).first(keep), style);
}

// Keeps entries_, compiled_ and texts_ parallel: index i is the same entry in all three, and match
// relies on this to find the reason.
RunsLaterTable::RunsLaterTable(std::vector<RunsLaterEntry> entries, PathStyle style)
    : style_(style), entries_(std::move(entries)) {
  compiled_.reserve(entries_.size());
  texts_.reserve(entries_.size());
  for (const RunsLaterEntry& e : entries_) {
    // The components are views, so they need text that stays put. A string held through a pointer
    // keeps its address when texts_ grows or the table is moved, even a short one stored inside
    // the string object.
    texts_.push_back(std::make_unique<std::string>(e.path));
    Compiled c;
    c.components = path_components(*texts_.back(), style_);
    for (const PathComponent& pc : c.components) {
      const bool wild = pc.kind == ComponentKind::normal && pc.text.find('*') != std::string_view::npos;
      // Patterns are folded once here rather than at each match. nullopt marks a component to be
      // compared as a plain name.
      c.patterns.push_back(wild ? std::optional<std::string>(fold(pc.text)) : std::nullopt);
    }
    compiled_.push_back(std::move(c));
  }
}

RunsLaterTable& RunsLaterTable::operator=(const RunsLaterTable& other) {
  // Copying member by member would leave views into the other table's texts, so the table is
  // compiled afresh from the entries. It is built aside and then moved in, so an exception while
  // building leaves this table as it was.
  if (this != &other) *this = RunsLaterTable(other.entries_, other.style_);
  return *this;
}

std::optional<RunsLater> RunsLaterTable::match(std::string_view path) const {
  if (compiled_.empty()) return std::nullopt;
  const std::vector<PathComponent> comps = path_components(path, style_);
  // Slot i belongs to component i of the path, whichever entry is being tried, so a name is folded
  // at most once however many patterns reach it.
  std::vector<std::optional<std::string>> folded(comps.size());  // names folded when a pattern needs them
  for (std::size_t e = 0; e < compiled_.size(); ++e) {
    const Compiled& c = compiled_[e];
    // A path with fewer components lies above the entry or elsewhere: "/home/a/.config" does not
    // match "/home/a/.config/fish".
    if (c.components.size() > comps.size()) continue;
    bool all = true;
    // Only the entry's components are compared; what the path has beyond them is ignored, which is
    // how everything below an entry matches. For "/home/a/.local/lib/python*", the path
    // "/home/a/.local/lib/Python3.11/x.pth" passes at the pattern and "x.pth" is not looked at.
    for (std::size_t i = 0; all && i < c.components.size(); ++i) {
      if (!c.patterns[i]) {
        all = components_equal_ignore_case(comps[i], c.components[i]);
      } else if (comps[i].kind != ComponentKind::normal) {
        // A pattern stands for an ordinary name, so a component of another kind never satisfies
        // it.
        all = false;
      } else {
        if (!folded[i]) folded[i] = fold(comps[i].text);
        all = glob_match(*c.patterns[i], *folded[i]);
      }
    }
    if (all) return entries_[e].what;
  }
  return std::nullopt;
}

// The temporary PathTextView lives until the call has returned, and the result holds no view into
// it.
std::optional<RunsLater> RunsLaterTable::match(const fs::path& path) const { return match(PathTextView(path).view()); }

// Folders the system does not report stay unset, and their entries are left out. The XDG variables
// are read on either system, as the Windows list also uses config_home for git.
RunsLaterInputs host_runs_later_inputs() {
  using platform::KnownFolder;
  RunsLaterInputs in;
  in.home = text_of(platform::profile_dir());
  if (kHostPathStyle == PathStyle::windows) {
    in.roaming_app_data = text_of(platform::known_folder(KnownFolder::app_data_roaming));
    in.local_app_data = text_of(platform::known_folder(KnownFolder::app_data_local));
    in.documents = text_of(platform::known_folder(KnownFolder::documents));
    in.program_data = platform::get_env("ProgramData");
  }
  // Only an absolute value counts, as the programs that read it decide.
  for (auto [name, to] : {std::pair{"XDG_CONFIG_HOME", &in.config_home}, std::pair{"XDG_DATA_HOME", &in.data_home}})
    if (auto v = platform::get_env(name); v && is_absolute_path(*v, kHostPathStyle)) *to = *v;
  return in;
}

RunsLaterInputs canonical_runs_later_inputs(const RunsLaterInputs& in) {
  RunsLaterInputs out;
  out.home = canonical_text(in.home);
  out.config_home = canonical_text(in.config_home);
  out.data_home = canonical_text(in.data_home);
  out.roaming_app_data = canonical_text(in.roaming_app_data);
  out.local_app_data = canonical_text(in.local_app_data);
  out.documents = canonical_text(in.documents);
  out.program_data = canonical_text(in.program_data);
  return out;
}

// Where /home/a is a link to /data/a, the table holds both "/home/a/.bashrc" and
// "/data/a/.bashrc". Where the folders are already canonical, the second list adds nothing.
RunsLaterTable host_runs_later_table(const RunsLaterInputs& in) {
  std::vector<RunsLaterEntry> entries = runs_later_entries(in, kHostPathStyle);
  for (RunsLaterEntry& e : runs_later_entries(canonical_runs_later_inputs(in), kHostPathStyle)) {
    bool have = false;
    for (const RunsLaterEntry& h : entries) have |= h == e;
    // Appending keeps the order within each list, so a specific entry still precedes the broader
    // one of the same form.
    if (!have) entries.push_back(std::move(e));
  }
  return RunsLaterTable(std::move(entries), kHostPathStyle);
}

}  // namespace qv::files
