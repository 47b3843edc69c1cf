#include "platform/posix/git_metadata-posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <deque>
#include <set>

#include "platform/fs.h"
#include "platform/process.h"

namespace qv::platform {

namespace fs = std::filesystem;

namespace {

// Deep enough for real project trees, small enough to stay well under a
// second on a large one.
constexpr int kMaxDepth = 32;
constexpr std::size_t kMaxFolders = 50'000;
// A repository nests submodules in modules/<name>/modules/<name>/...
constexpr int kMaxModuleDepth = 4;
constexpr std::size_t kMaxPinnedRepositories = 512;
constexpr std::uintmax_t kMaxConfigBytes = 1 << 20;

// The parts of a repository folder that decide what git runs.
constexpr std::array<const char*, 4> kConfigParts = {"config", "config.worktree", "commondir", "hooks"};

std::string lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}
bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

std::optional<GitFileId> id_of(const fs::path& p) {
  struct stat s{};
  if (::lstat(p.c_str(), &s) != 0) return std::nullopt;
  return GitFileId{static_cast<std::uint64_t>(s.st_dev), static_cast<std::uint64_t>(s.st_ino)};
}

// Whether a folder has what git takes for a repository of its own (a bare
// one when it is not named .git): HEAD, and objects and refs there or in
// the folder its commondir names.
bool looks_like_repository(const fs::path& d) {
  return exists_no_follow(d / "HEAD") &&
         ((is_dir(d / "objects") && is_dir(d / "refs")) || exists_no_follow(d / "commondir"));
}

bool below(const fs::path& p, const fs::path& root) {
  auto r = root.begin(), i = p.begin();
  for (; r != root.end(); ++r, ++i)
    if (i == p.end() || *i != *r) return false;
  return true;
}

// Walks the real folders (never a link) at or below `root` breadth-first
// within the bounds, calling `visit(folder)`; `.git` folders are not walked
// into. False when a bound cut the walk short.
template <class Visit>
bool walk_folders(const fs::path& root, Visit visit) {
  std::deque<std::pair<fs::path, int>> queue{{root, 0}};
  std::size_t seen = 0;
  bool complete = true;
  while (!queue.empty()) {
    auto [dir, depth] = std::move(queue.front());
    queue.pop_front();
    if (++seen > kMaxFolders) return false;
    visit(dir);
    std::error_code ec;
    for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec)) {
      std::error_code sec;
      if (!it->is_directory(sec) || it->is_symlink(sec)) continue;
      if (it->path().filename() == ".git") continue;
      if (depth + 1 > kMaxDepth) {
        complete = false;
        continue;
      }
      queue.emplace_back(it->path(), depth + 1);
    }
  }
  return complete;
}

// A repository folder's submodule and worktree folders: each folder in
// worktrees/, and every folder below modules/ down to three levels (a
// submodule's name may hold slashes).
std::vector<fs::path> nested_repositories(const fs::path& gitdir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(gitdir / "worktrees", ec), end; !ec && it != end; it.increment(ec))
    if (is_dir(it->path())) out.push_back(it->path());
  std::deque<std::pair<fs::path, int>> queue{{gitdir / "modules", 0}};
  while (!queue.empty()) {
    auto [dir, level] = std::move(queue.front());
    queue.pop_front();
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (!is_dir(it->path())) continue;
      out.push_back(it->path());
      if (level + 1 < 3) queue.emplace_back(it->path(), level + 1);
    }
    ec.clear();
  }
  return out;
}

void pin_repository(const fs::path& gitdir, int depth, GitPins& pins) {
  if (std::find(pins.folders.begin(), pins.folders.end(), gitdir) != pins.folders.end()) return;
  if (pins.folders.size() >= kMaxPinnedRepositories) {
    pins.incomplete = true;
    return;
  }
  auto id = id_of(gitdir);
  if (!id) return;
  pins.folders.push_back(gitdir);
  pins.folder_ids.insert(*id);
  for (const char* part : kConfigParts) {
    const fs::path p = gitdir / part;
    if (!is_file(p) && !is_dir(p)) continue;
    if (auto part_id = id_of(p)) {
      pins.read_only.push_back(p);
      pins.read_only_ids.insert(*part_id);
    }
  }
  if (depth < kMaxModuleDepth)
    for (const fs::path& nested : nested_repositories(gitdir)) pin_repository(nested, depth + 1, pins);
}

std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// What the job left, checked and moved aside.
class Checker {
 public:
  Checker(const fs::path& root, const GitPins& pins, const std::optional<fs::path>& git)
      : root_(root), git_(git), stamp_(utc_stamp()), pins_(pins) {}

  void check_folder(const fs::path& dir) {
    const fs::path dotgit = dir / ".git";
    if (is_dir(dotgit)) {
      check_repository(dotgit, 0);
    } else if (exists_no_follow(dotgit) && !pinned_part(dotgit)) {
      check_pointer(dotgit, link_target(dotgit));
    }
    if (looks_like_repository(dir)) check_repository(dir, 0);
  }

  std::vector<QuarantinedGitItem> take() { return std::move(moved_); }

 private:
  struct Finding {
    fs::path path;
    std::string reason;
  };

  // Where a `.git` link file (or link) leads: "gitdir: <path>" relative to
  // its folder.
  static std::optional<fs::path> link_target(const fs::path& dotgit) {
    std::error_code ec;
    const auto st = fs::symlink_status(dotgit, ec);
    if (fs::is_symlink(st)) {
      auto t = fs::read_symlink(dotgit, ec);
      if (ec) return std::nullopt;
      return (dotgit.parent_path() / t).lexically_normal();
    }
    if (!fs::is_regular_file(st)) return std::nullopt;
    auto text = read_file(dotgit, 4096);
    if (!text || !text->starts_with("gitdir:")) return std::nullopt;
    std::string t = std::string(trim(std::string_view(*text).substr(7)));
    if (t.empty()) return std::nullopt;
    return (dotgit.parent_path() / t).lexically_normal();
  }

  static std::optional<fs::path> commondir_target(const fs::path& gitdir) {
    if (!is_file(gitdir / "commondir")) return std::nullopt;
    auto text = read_file(gitdir / "commondir", 4096);
    if (!text) return std::nullopt;
    std::string t = std::string(trim(*text));
    if (t.empty()) return std::nullopt;
    return (gitdir / t).lexically_normal();
  }

  // A pointer the job wrote (link file, link or commondir): the repository
  // it names is checked; one outside the folder is left alone and the
  // pointer itself is moved aside when that repository runs a program.
  void check_pointer(const fs::path& pointer, const std::optional<fs::path>& target) {
    if (!target) return;
    std::error_code ec;
    fs::path t = fs::weakly_canonical(*target, ec);
    if (ec) t = *target;
    if (pinned_folder(t) || !is_dir(t)) return;
    if (below(t, root_)) {
      check_repository(t, 0);
      return;
    }
    std::vector<Finding> found;
    inspect(t, 0, /*trust_pins=*/false, found);
    if (!found.empty()) move_aside(pointer, "points to a repository that runs " + found.front().reason);
  }

  void check_repository(const fs::path& gitdir, int depth) {
    std::vector<Finding> found;
    inspect(gitdir, depth, /*trust_pins=*/true, found);
    for (const Finding& f : found)
      if (below(f.path, root_)) move_aside(f.path, f.reason);
  }

  // The findings of one repository folder and those nested in it. With
  // `trust_pins`, the parts bound read-only for the job are as they were.
  void inspect(const fs::path& gitdir, int depth, bool trust_pins, std::vector<Finding>& found) {
    std::error_code ec;
    fs::path key = fs::weakly_canonical(gitdir, ec);
    if (ec) key = gitdir;
    if (!visited_.insert(key).second) return;
    auto unchanged = [&](const fs::path& part) { return trust_pins && pinned_part(part); };
    for (const char* name : {"config", "config.worktree"}) {
      const fs::path p = gitdir / name;
      if (!exists_no_follow(p) || unchanged(p)) continue;
      if (auto why = config_runs_program(p)) found.push_back({p, *why});
    }
    const fs::path hooks = gitdir / "hooks";
    if (exists_no_follow(hooks) && !unchanged(hooks)) inspect_hooks(hooks, found);
    const fs::path commondir = gitdir / "commondir";
    if (exists_no_follow(commondir) && !unchanged(commondir)) {
      if (auto t = commondir_target(gitdir)) {
        fs::path common = fs::weakly_canonical(*t, ec);
        if (ec) common = *t;
        if (!(trust_pins && pinned_folder(common)) && is_dir(common)) {
          std::vector<Finding> in_common;
          inspect(common, depth + 1, trust_pins, in_common);
          for (Finding& f : in_common) {
            // What lies outside the folder is not ours to move: the pointer is.
            if (below(f.path, root_)) found.push_back(std::move(f));
            else found.push_back({commondir, "points to a repository that runs " + f.reason});
          }
        }
      }
    }
    if (depth < kMaxModuleDepth)
      for (const fs::path& nested : nested_repositories(gitdir)) inspect(nested, depth + 1, trust_pins, found);
  }

  // Hooks that git would run: any runnable file or link whose name is not a
  // template's (".sample") or one moved aside before. A hooks folder that
  // is itself a link goes as a whole.
  void inspect_hooks(const fs::path& hooks, std::vector<Finding>& found) {
    std::error_code ec;
    const auto st = fs::symlink_status(hooks, ec);
    if (fs::is_symlink(st)) {
      found.push_back({hooks, "a hooks folder that is a link"});
      return;
    }
    if (!fs::is_directory(st)) return;
    for (fs::directory_iterator it(hooks, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.ends_with(".sample") || name.find(".quarantined-") != std::string::npos) continue;
      struct stat s{};
      if (::lstat(it->path().c_str(), &s) != 0) continue;
      if (S_ISLNK(s.st_mode) || (S_ISREG(s.st_mode) && (s.st_mode & 0111)))
        found.push_back({it->path(), "a runnable hook"});
    }
  }

  // Why the configuration file makes git run a program, if it does. Read
  // by git itself, so that its reading is the one the user's git will make;
  // a file git cannot read, or one that is not a plain file, counts as one.
  std::optional<std::string> config_runs_program(const fs::path& p) {
    struct stat s{};
    if (::lstat(p.c_str(), &s) != 0) return std::nullopt;
    if (!S_ISREG(s.st_mode)) return "a configuration that is not a plain file";
    if (static_cast<std::uintmax_t>(s.st_size) > kMaxConfigBytes) return "a configuration too large to check";
    if (!git_) return "a configuration that could not be checked (git is not installed)";
    SpawnOptions o;
    o.program = *git_;
    o.args = {"config", "--file", p.string(), "--no-includes", "--null", "--list"};
    o.working_dir = fs::path("/");
    std::vector<std::string> env = {"GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null", "LC_ALL=C",
                                    "HOME=/nonexistent"};
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    o.environment = std::move(env);
    auto child = ChildProcess::spawn(o);
    if (!child) return "a configuration that could not be checked";
    auto out = capture_output(*child, std::chrono::steady_clock::now() + std::chrono::seconds(10),
                              CaptureLimits{.stdout_bytes = 2 * kMaxConfigBytes, .stderr_bytes = 4096});
    auto status = child->wait_for(std::chrono::seconds(2));
    if (!out || out->timed_out || !status || !*status || (*status)->code != 0)
      return "a configuration that git cannot read";
    std::string_view rest(out->out);
    while (!rest.empty()) {
      const auto end = rest.find('\0');
      const std::string_view entry = rest.substr(0, end);
      const auto nl = entry.find('\n');
      const std::string_view k = entry.substr(0, nl);
      const std::string_view v = nl == std::string_view::npos ? std::string_view() : entry.substr(nl + 1);
      if (git_config_entry_runs_program(k, v)) return std::string(k);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    return std::nullopt;
  }

  void move_aside(const fs::path& p, const std::string& reason) {
    const fs::path folder = p.parent_path();
    const std::string base = p.filename().string() + ".quarantined-" + stamp_;
    for (int n = 1; n < 100; ++n) {
      const fs::path to = folder / (n == 1 ? base : base + "-" + std::to_string(n));
      if (::renameat2(AT_FDCWD, p.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        moved_.push_back({relative_text(p), relative_text(to), reason});
        return;
      }
      if (errno != EEXIST) break;
    }
    moved_.push_back({relative_text(p), std::string(), reason + " (could not be moved aside)"});
  }

  std::string relative_text(const fs::path& p) const {
    const fs::path rel = p.lexically_relative(root_);
    return rel.empty() ? p.string() : rel.string();
  }

  bool pinned_folder(const fs::path& p) const {
    auto id = id_of(p);
    return id && pins_.folder_ids.contains(*id);
  }
  bool pinned_part(const fs::path& p) const {
    auto id = id_of(p);
    return id && pins_.read_only_ids.contains(*id);
  }

  fs::path root_;
  std::optional<fs::path> git_;
  std::string stamp_;
  const GitPins& pins_;
  std::set<fs::path> visited_;
  std::vector<QuarantinedGitItem> moved_;
};

}  // namespace

GitPins find_git_pins(const fs::path& root) {
  GitPins pins;
  const bool complete = walk_folders(root, [&](const fs::path& dir) {
    const fs::path dotgit = dir / ".git";
    if (is_dir(dotgit)) {
      pin_repository(dotgit, 0, pins);
    } else if (is_file(dotgit)) {
      if (auto id = id_of(dotgit)) {
        pins.read_only.push_back(dotgit);
        pins.read_only_ids.insert(*id);
      }
    }
    if (looks_like_repository(dir)) pin_repository(dir, 0, pins);
  });
  if (!complete) pins.incomplete = true;
  return pins;
}

GitCheck quarantine_new_git_metadata(const fs::path& root, const GitPins& pins, const std::optional<fs::path>& git) {
  Checker checker(root, pins, git);
  GitCheck out;
  out.incomplete = !walk_folders(root, [&](const fs::path& dir) { checker.check_folder(dir); });
  out.moved = checker.take();
  return out;
}

bool git_config_entry_runs_program(std::string_view key, std::string_view value) {
  const std::string k = lowercase(key);
  const auto first = k.find('.'), last = k.rfind('.');
  if (first == std::string::npos) return false;
  const std::string_view section = std::string_view(k).substr(0, first);
  const std::string_view name = std::string_view(k).substr(last + 1);
  const std::string_view sub =
      first == last ? std::string_view() : std::string_view(k).substr(first + 1, last - first - 1);
  const std::string_view v = trim(value);
  auto is_bool = [&] {
    const std::string b = lowercase(v);
    return b.empty() || b == "true" || b == "false" || b == "yes" || b == "no" || b == "on" || b == "off" ||
           b == "1" || b == "0";
  };
  // Whole sections that name programs or other files to read.
  if (section == "include" || section == "includeif" || section == "filter") return true;
  if (section == "alias" || (section == "submodule" && name == "update")) return v.starts_with('!');
  if (section == "pager") return !is_bool();
  // Names that mean a program wherever they appear.
  static constexpr std::string_view kProgramNames[] = {
      "fsmonitor",   "pager",      "editor",       "sshcommand",       "hookspath",  "askpass",    "gitproxy",
      "external",    "textconv",   "command",      "cmd",              "driver",     "helper",     "program",
      "tunnel",      "difffilter", "packobjectshook", "alternaterefscommand", "defaultkeycommand", "sendmailcmd",
      "tocmd",       "cccmd",      "uploadpack",   "receivepack",      "vcs"};
  // A yes-or-no value there switches a built-in behaviour (color.pager,
  // core.fsmonitor = true for git's own daemon), never an outside program.
  for (std::string_view n : kProgramNames)
    if (name == n) return !is_bool();
  if (name == "path" && (section == "browser" || section == "man" || section == "difftool" || section == "mergetool"))
    return true;
  if (section == "web" && name == "browser") return true;
  if (section == "sendemail" && name == "smtpserver") return v.starts_with('/');
  // Transports that run a command of the URL.
  if (section == "protocol" && name == "allow") return lowercase(v) != "never" && (sub == "ext" || sub.empty());
  if (section == "url" && (name == "insteadof" || name == "pushinsteadof"))
    return sub.starts_with("ext::") || sub.starts_with("fd::");
  return false;
}

}  // namespace qv::platform
