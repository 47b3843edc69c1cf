// The table of files that run later as the user.
//
// A shell, the desktop session, the user's service manager, git, an
// editor or an interpreter reads these files and folders by itself and runs
// what they say, the next time the user logs in or starts the program,
// without the user ever naming them. Whoever may create or change one of
// them may run code as the user: a right to write files must not become a
// right to run commands. So the file API refuses to write or create them
// (403 with the entry's reason) and a command's sandbox keeps them
// read-only. The write-protected list of the access runtime still applies
// beside this table; the table holds every start-up entry of that list and
// more.
//
// Contract. `runs_later_entries` builds the table for a system from the
// folders it is told, as texts, without touching the file system (tested
// for both systems on every host). An entry names a file or folder; it
// stands for itself and everything below it, whether it exists or not. A
// name in an entry may hold "*" (any run of characters, never a
// separator): `python*`. `RunsLaterTable::match` answers the predicate
// "does writing or creating this path create or change something that runs
// later as the user": the path equals an entry or lies below one, names
// compared ignoring case (as the path guard compares protected paths, on
// both systems: a case-folding volume on Linux reads ".BASHRC" as
// ".bashrc"). Creating a folder above an entry (`~/.config`) is not a
// match: an empty folder runs nothing, and the entry below it stays
// refused. `host_runs_later_table` is this host's table, built once from
// the user's folders as the system reports them and from their canonical
// forms, so that targets given in either form match.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/components.h"

namespace qv::files {

// Why an entry runs later; the file API's refusal names it.
enum class RunsLater : std::uint8_t {
  shell_startup,         // read by a login or interactive shell
  desktop_autostart,     // started with the desktop session
  user_services,         // the user's systemd and D-Bus services and their environment
  desktop_session,       // the X session, the window manager and desktop shortcuts
  launchers,             // application launchers, file-type handlers, menus
  programs_on_path,      // folders on the user's PATH and tool managers' shims
  python_startup,        // user site-packages: .pth files and usercustomize run at every start
  interpreter_startup,   // start-up files of interpreters, debuggers and build tools
  git_configuration,     // git's (and other version control's) user and system configuration
  editor_configuration,  // editor configuration and plug-ins
  terminal_configuration,  // terminal emulators and multiplexers
  direnv,                // direnv's configuration and its list of allowed folders
  tool_configuration,    // other tools that run commands their configuration names
  startup_folder,        // Windows' Startup folders
  powershell_profile,    // PowerShell profiles
};

// The reason as the file API's message words it ("shell start-up files").
std::string_view runs_later_text(RunsLater what);

// What the table is told about the user's folders: absolute texts in the
// system's own form; each may be unknown (its entries are left out).
struct RunsLaterInputs {
  std::optional<std::string> home;  // the user's home (profile) folder
  // Linux: $XDG_CONFIG_HOME and $XDG_DATA_HOME when set; the entries go
  // under both these and ~/.config, ~/.local/share.
  std::optional<std::string> config_home, data_home;
  // Windows: the known folders (Roaming and Local AppData, Documents) and
  // %ProgramData%.
  std::optional<std::string> roaming_app_data, local_app_data, documents, program_data;
};

struct RunsLaterEntry {
  std::string path;  // absolute, with the style's separator; a name may hold "*"
  RunsLater what;

  friend bool operator==(const RunsLaterEntry&, const RunsLaterEntry&) = default;
};

// The table of a system, in a fixed order (a more specific entry before
// the broader one that holds it, so its reason is the one named).
std::vector<RunsLaterEntry> linux_runs_later_entries(const RunsLaterInputs& in);
std::vector<RunsLaterEntry> windows_runs_later_entries(const RunsLaterInputs& in);
std::vector<RunsLaterEntry> runs_later_entries(const RunsLaterInputs& in, PathStyle style);

// The entry's path up to (without) its first name holding "*": the folder
// a sandbox keeps read-only for a pattern entry. The whole path for an
// entry without one.
std::string runs_later_fixed_part(std::string_view entry_path, PathStyle style);

// The entries compiled for matching (each split into components once).
class RunsLaterTable {
 public:
  RunsLaterTable() = default;
  RunsLaterTable(std::vector<RunsLaterEntry> entries, PathStyle style);
  RunsLaterTable(const RunsLaterTable& other) : RunsLaterTable(other.entries_, other.style_) {}
  RunsLaterTable& operator=(const RunsLaterTable& other);
  RunsLaterTable(RunsLaterTable&&) = default;  // the entries' texts move with their buffers
  RunsLaterTable& operator=(RunsLaterTable&&) = default;

  // The reason of the first entry that `path` (absolute, in the table's
  // style) equals or lies below; none when it matches none. A path with a
  // "." or ".." name is matched as written: callers pass canonical paths.
  std::optional<RunsLater> match(std::string_view path) const;
  std::optional<RunsLater> match(const std::filesystem::path& path) const;

  const std::vector<RunsLaterEntry>& entries() const { return entries_; }
  PathStyle style() const { return style_; }

 private:
  struct Compiled {
    std::vector<PathComponent> components;  // views into the entry's own text
    std::vector<std::optional<std::string>> patterns;  // per component: a name holding "*", folded
  };
  PathStyle style_ = kHostPathStyle;
  std::vector<RunsLaterEntry> entries_;
  std::vector<Compiled> compiled_;
  // The entries' texts, each in a buffer of its own that never moves.
  std::vector<std::unique_ptr<std::string>> texts_;
};

// This host's inputs: the home folder (profile_dir), $XDG_CONFIG_HOME and
// $XDG_DATA_HOME on Linux, the known folders and %ProgramData% on Windows.
RunsLaterInputs host_runs_later_inputs();

// The same inputs with each folder in its canonical form (links resolved;
// a folder that cannot be resolved is left as given).
RunsLaterInputs canonical_runs_later_inputs(const RunsLaterInputs& in);

// This host's table: the entries of `in` and of its canonical form, each
// once.
RunsLaterTable host_runs_later_table(const RunsLaterInputs& in = host_runs_later_inputs());

}  // namespace qv::files
