#include "platform/posix/git_metadata-posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/random.h"

namespace qv::platform {

namespace fs = std::filesystem;

namespace {

// ------------------------------------------------------------ the first layer

// The pins cost every job a look before it starts and bubblewrap a mount
// each: bounded, and nothing relies on them being complete.
constexpr int kPinDepth = 32;
constexpr std::size_t kPinFolders = 50'000;
// A repository nests submodules in modules/<name>/modules/<name>/...
constexpr int kPinModuleDepth = 4;
constexpr std::size_t kMaxPinnedRepositories = 512;
// bubblewrap takes a mount's path whole: longer ones are left to the check.
constexpr std::size_t kMaxPinnedPath = 3800;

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

std::optional<GitFileId> id_of(const fs::path& p) {
  struct stat s{};
  if (::lstat(p.c_str(), &s) != 0) return std::nullopt;
  return GitFileId{static_cast<std::uint64_t>(s.st_dev), static_cast<std::uint64_t>(s.st_ino)};
}
GitFileId id_of(const struct stat& s) {
  return GitFileId{static_cast<std::uint64_t>(s.st_dev), static_cast<std::uint64_t>(s.st_ino)};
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
  if (pins.folders.size() >= kMaxPinnedRepositories || gitdir.native().size() > kMaxPinnedPath) return;
  if (std::find(pins.folders.begin(), pins.folders.end(), gitdir) != pins.folders.end()) return;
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
  if (depth < kPinModuleDepth)
    for (const fs::path& nested : nested_repositories(gitdir)) pin_repository(nested, depth + 1, pins);
}

// ------------------------------------------------------------ change times

std::int64_t nanoseconds(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }
std::int64_t clock_ns(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return nanoseconds(t);
}

// File times are taken from a clock that moves in ticks, and some file
// systems keep whole seconds: a change just after the start may carry a
// time up to a second before it.
constexpr std::int64_t kClockMargin = 2'000'000'000;

std::mutex& windows_mutex() {
  static std::mutex m;
  return m;
}
std::multiset<std::int64_t>& open_windows() {
  static std::multiset<std::int64_t> starts;
  return starts;
}

enum class FileSystemKind : std::uint8_t {
  keeps_change_times,  // the kernel sets them from its own clock
  other,               // network file systems, FUSE, FAT and NTFS drivers: a time may come from elsewhere
  kernel_view,         // /proc, /sys and the like: no files of anyone's, nothing to look at
};

FileSystemKind file_system_kind(int fd) {
  struct statfs s {};
  if (::fstatfs(fd, &s) != 0) return FileSystemKind::other;
  switch (static_cast<unsigned long>(s.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case BPF_FS_MAGIC:
    case 0x62656570UL:  // configfs
    case 0x65735543UL:  // fusectl
    case 0x19800202UL:  // mqueue
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
      return FileSystemKind::kernel_view;
    default:
      break;
  }
  switch (static_cast<unsigned long>(s.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3, ext4
    case BTRFS_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case 0xca451a4eUL:  // bcachefs
    case 0x2fc12fc1UL:  // zfs
      return FileSystemKind::keeps_change_times;
    default:
      return FileSystemKind::other;
  }
}

// ------------------------------------------------------------ the check

constexpr std::uintmax_t kMaxConfigBytes = 1 << 20;
// Folders deeper than this give up their descriptor while a sub-folder is
// walked and find it again through "..".
constexpr std::size_t kOpenFolders = 64;
// Pointers followed from one repository (commondir of a commondir ...).
constexpr int kMaxPointerChain = 8;
// Paths in the result are shortened past this.
constexpr std::size_t kShownPath = 400;

std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

std::string shown(const std::string& rel) {
  if (rel.empty()) return ".";
  if (rel.size() <= kShownPath) return rel;
  return rel.substr(0, kShownPath / 2) + "..." + rel.substr(rel.size() - kShownPath / 2);
}

std::string join(const std::string& rel, std::string_view name) {
  if (rel.empty()) return std::string(name);
  std::string out;
  out.reserve(rel.size() + 1 + name.size());
  out.append(rel).append("/").append(name);
  return out;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct DirEntryName {
  std::string name;
  unsigned char type;  // DT_*
};

// Every entry of the open folder but "." and "..", types from the listing
// (looked up where the file system does not give them). False when it
// could not be read to its end.
bool list_folder(int fd, std::vector<DirEntryName>& out) {
  alignas(8) char buf[32 * 1024];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    for (long off = 0; off < n;) {
      struct Raw {
        std::uint64_t ino;
        std::int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
      };
      const auto* d = reinterpret_cast<const Raw*>(buf + off);
      off += d->reclen;
      const std::string_view name(d->name);
      if (name == "." || name == "..") continue;
      unsigned char type = d->type;
      if (type == DT_UNKNOWN) {
        struct stat s {};
        if (::fstatat(fd, d->name, &s, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(s.st_mode) ? DT_DIR : S_ISLNK(s.st_mode) ? DT_LNK : S_ISREG(s.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      out.push_back({std::string(name), type});
    }
  }
}

std::optional<struct stat> stat_at(int dirfd, const char* name, bool follow = false) {
  struct stat s {};
  if (::fstatat(dirfd, name, &s, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return s;
}

// A small text file (a pointer) read through `dirfd`.
std::optional<std::string> read_small(int dirfd, const char* name, bool follow) {
  const int fd = ::openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return std::nullopt;
  struct stat s {};
  std::optional<std::string> out;
  if (::fstat(fd, &s) == 0 && S_ISREG(s.st_mode)) {
    std::string text(4096, '\0');
    const ssize_t n = ::read(fd, text.data(), text.size());
    if (n >= 0) {
      text.resize(static_cast<std::size_t>(n));
      out = std::move(text);
    }
  }
  ::close(fd);
  return out;
}

// What git takes for a repository folder: HEAD, and objects and refs there
// or a commondir naming where they are.
bool looks_like_repository(int fd) {
  auto objects = stat_at(fd, "objects", true), refs = stat_at(fd, "refs", true);
  return stat_at(fd, "HEAD").has_value() &&
         ((objects && S_ISDIR(objects->st_mode) && refs && S_ISDIR(refs->st_mode)) || stat_at(fd, "commondir"));
}

// Something found that would run a program: where it is (its folder open as
// `dirfd`), its path for the result, and why.
struct Finding {
  int dirfd;
  const char* name;
  const std::string& rel;
  std::string reason;
  bool hook;
};
using FindingSink = std::function<void(const Finding&)>;

class Checker {
 public:
  Checker(const fs::path& root, const fs::path& scratch, const GitPins& pins, std::int64_t since)
      : root_(root), scratch_(scratch), pins_(pins), since_(since), stamp_(utc_stamp()) {
    std::error_code ec;
    const fs::path s = fs::weakly_canonical(scratch_, ec);
    if (!ec) scratch_ = s;
  }

  GitCheck run() {
    const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      out_.unchecked.push_back(". (the working folder): " + std::string(std::strerror(errno)));
    } else {
      walk(fd);
    }
    return std::move(out_);
  }

 private:
  struct Frame {
    int fd = -1;  // -1 while a deeper folder is walked beyond the open budget
    GitFileId id;
    std::vector<std::string> subfolders;
    std::size_t next = 0;
    std::size_t path_len = 0;  // of path_ without this folder
  };

  // ---------------------------------------------------------------- walk

  // Depth first through open folders: each sub-folder is opened relative to
  // its parent without following links, so depth and path length do not
  // matter.
  void walk(int root_fd) {
    std::vector<Frame> stack;
    enter(root_fd, "", stack);
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next == f.subfolders.size()) {
        leave(stack);
        continue;
      }
      const std::string name = std::move(f.subfolders[f.next++]);
      const int fd = ::openat(f.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        cannot_open(f.fd, name, errno);
        continue;
      }
      if (stack.size() >= kOpenFolders) close_fd(f.fd);
      enter(fd, name, stack);
    }
  }

  void enter(int fd, const std::string& name, std::vector<Frame>& stack) {
    struct stat st {};
    const std::size_t path_len = path_.size();
    if (!name.empty()) path_ = join(path_, name);
    std::vector<DirEntryName> entries;
    if (::fstat(fd, &st) != 0 || !list_folder(fd, entries)) {
      const int error = errno;
      out_.unchecked.push_back(shown(path_) + ": " + std::strerror(error));
      // Left at once; the parent, if it gave its descriptor up, is found
      // again from here.
      stack.push_back(Frame{fd, {}, {}, 0, path_len});
      leave(stack);
      return;
    }
    if (note_device(st.st_dev, fd) == FileSystemKind::kernel_view) entries.clear();
    Frame frame{fd, id_of(st), {}, 0, path_len};
    const DirEntryName* dotgit = nullptr;
    bool head = false;
    for (const DirEntryName& e : entries) {
      if (e.type == DT_DIR) frame.subfolders.push_back(e.name);
      if (e.name == ".git") dotgit = &e;
      if (e.name == "HEAD") head = true;
    }
    check_folder(fd, st, dotgit, head);
    stack.push_back(std::move(frame));
  }

  void leave(std::vector<Frame>& stack) {
    Frame done = std::move(stack.back());
    stack.pop_back();
    path_.resize(done.path_len);
    if (!stack.empty() && stack.back().fd < 0) {
      // Found again through "..", and only if it is still the same folder.
      const int up = done.fd >= 0 ? ::openat(done.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
      struct stat st {};
      if (up >= 0 && ::fstat(up, &st) == 0 && id_of(st) == stack.back().id) {
        stack.back().fd = up;
      } else {
        if (up >= 0) ::close(up);
        // What is left of the folders above that gave their descriptors up
        // cannot be reached the same way again.
        while (!stack.empty() && stack.back().fd < 0) {
          path_.resize(stack.back().path_len);
          stack.pop_back();
        }
        out_.unchecked.push_back(shown(path_) + ": the folder tree changed while it was checked");
      }
    }
    close_fd(done.fd);
  }

  // A sub-folder that could not be opened. Skipped only when it is gone, or
  // when neither this check nor the job could enter it: not searchable, and
  // its mode not changed by the job (someone else's, or not changed since
  // before the job on a file system that keeps change times).
  void cannot_open(int dirfd, const std::string& name, int error) {
    if (error == ENOENT || error == ENOTDIR || error == ELOOP) return;  // gone, or no longer a folder
    const auto s = stat_at(dirfd, name.c_str());
    if (!s) return;
    const bool mode_unchanged = s->st_uid != ::geteuid() || !changed(*s);
    if (mode_unchanged && ::faccessat(dirfd, name.c_str(), X_OK, AT_EACCESS) != 0) return;
    out_.unchecked.push_back(shown(join(path_, name)) + ": " + std::strerror(error));
  }

  // ---------------------------------------------------------------- what a folder holds

  void check_folder(int fd, const struct stat& st, const DirEntryName* dotgit, bool head) {
    const FindingSink act = [this](const Finding& f) { move_aside(f); };
    if (dotgit && dotgit->type == DT_DIR) {
      const std::string rel = join(path_, ".git");
      const int rfd = ::openat(fd, ".git", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      struct stat rst {};
      if (rfd >= 0 && ::fstat(rfd, &rst) == 0)
        inspect(rfd, rst, rel, true, act, 0);
      else if (rfd < 0 && errno != ENOENT)
        out_.unchecked.push_back(shown(rel) + ": " + std::strerror(errno));
      if (rfd >= 0) ::close(rfd);
    } else if (dotgit && (dotgit->type == DT_REG || dotgit->type == DT_LNK)) {
      check_dotgit_pointer(fd, st, dotgit->type == DT_LNK, act);
    }
    if (head && looks_like_repository(fd)) inspect(fd, st, path_, true, act, 0);
  }

  // A `.git` link file ("gitdir: <path>", relative to its folder) or link.
  void check_dotgit_pointer(int fd, const struct stat& folder, bool link, const FindingSink& sink) {
    const std::string rel = join(path_, ".git");
    const auto s = stat_at(fd, ".git");
    if (!s) return;
    std::string target;
    if (link) {
      std::string buf(4096, '\0');
      const ssize_t n = ::readlinkat(fd, ".git", buf.data(), buf.size());
      if (n > 0) target.assign(buf.data(), static_cast<std::size_t>(n));
    } else {
      auto text = read_small(fd, ".git", false);
      if (!text || !text->starts_with("gitdir:")) return;  // git refuses it as a repository
      target = std::string(trim(std::string_view(*text).substr(7)));
      if (target.empty()) return;
    }
    // Written by the job, or moved with its folder (a relative target then
    // names another place; the working folder itself cannot be moved).
    const bool moved = !path_.empty() && changed(folder) && !target.starts_with('/');
    const bool written = !pinned_part(*s) && (changed(*s) || moved);
    check_pointer_target(fd, link ? ".git" : target.c_str(), written, Finding{fd, ".git", rel, {}, false}, sink, 0);
  }

  // Where a pointer leads, opened from `base` as git opens it. A pointer to
  // a missing place, to a folder that is not a repository, into the job's
  // temporary folder (removed after it), or one the job wrote that leads
  // out of the working folder to a repository that runs a program (the
  // user's, whose configuration was never meant for this work tree), is
  // moved aside: the pointer, never what it names. A repository below the
  // working folder is checked where it is.
  void check_pointer_target(int base, const char* target, bool written, Finding pointer, const FindingSink& sink,
                            int depth) {
    const int tfd = ::openat(base, target, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tfd < 0) {
      pointer.reason = errno == ENOENT || errno == ENOTDIR
                           ? "points to a missing place"
                           : std::string("points to a place that cannot be read (") + std::strerror(errno) + ")";
      sink(pointer);
      return;
    }
    struct stat tst {};
    if (::fstat(tfd, &tst) != 0 || !looks_like_repository(tfd)) {
      pointer.reason = "points to a folder that is not a repository";
    } else if (auto where = real_path(tfd); !where || below(*where, scratch_)) {
      pointer.reason =
          where ? "points into the command's temporary folder" : "points to a place that cannot be checked";
    } else if (written && !below(*where, root_)) {
      note_device(tst.st_dev, tfd);
      std::optional<std::string> runs;
      const FindingSink probe = [&runs](const Finding& f) {
        if (!runs) runs = f.reason;
      };
      inspect(tfd, tst, std::string(), false, probe, depth + 1);
      if (runs) pointer.reason = runs->starts_with("points to") ? *runs : "points to a repository that runs " + *runs;
    }
    ::close(tfd);
    if (!pointer.reason.empty()) sink(pointer);
  }

  // One repository folder's configuration, hooks and commondir. With
  // `trust_unchanged`, a part the job did not change is as the user left
  // it; without, every part counts.
  void inspect(int rfd, const struct stat& rst, const std::string& rel, bool trust_unchanged, const FindingSink& sink,
               int depth) {
    if (depth == 0 && !visited_.insert(id_of(rst)).second) return;
    if (depth > kMaxPointerChain) {
      sink(Finding{rfd, ".", rel, "a chain of repository pointers too long to follow", false});
      return;
    }
    for (const char* name : {"config", "config.worktree"}) check_config(rfd, name, rel, trust_unchanged, sink);
    check_hooks(rfd, rel, trust_unchanged, sink);
    const auto c = stat_at(rfd, "commondir");
    if (!c) return;
    const std::string crel = join(rel, "commondir");
    const bool written = !pinned_part(*c) && !(trust_unchanged && unchanged_through_link(rfd, "commondir", *c));
    Finding pointer{rfd, "commondir", crel, {}, false};
    if (written && !S_ISREG(c->st_mode)) {
      pointer.reason = "a pointer that is not a plain file";
      sink(pointer);
      return;
    }
    auto text = read_small(rfd, "commondir", true);
    if (!text) {
      pointer.reason = "a pointer that cannot be read";
      sink(pointer);
      return;
    }
    const std::string target(trim(*text));
    if (!target.empty()) check_pointer_target(rfd, target.c_str(), written, pointer, sink, depth);
  }

  void check_config(int rfd, const char* name, const std::string& rel, bool trust_unchanged, const FindingSink& sink) {
    const auto s = stat_at(rfd, name);
    if (!s || pinned_part(*s)) return;
    if (trust_unchanged && unchanged_through_link(rfd, name, *s)) return;
    const std::string prel = join(rel, name);
    Finding f{rfd, name, prel, {}, false};
    if (!S_ISREG(s->st_mode))
      f.reason = "a configuration that is not a plain file";
    else if (static_cast<std::uintmax_t>(s->st_size) > kMaxConfigBytes)
      f.reason = "a configuration too large to check";
    else if (auto why = config_runs_program(rfd, name, *s))
      f.reason = *why;
    if (!f.reason.empty()) sink(f);
  }

  // Hooks git would run: any runnable file or link whose name is not a
  // template's (".sample") or one moved aside before. Those of a hooks
  // folder the job changed (an entry added, removed or renamed, or the
  // folder moved here) are all taken for the job's; a hooks folder that is
  // a link the job made goes as a whole.
  void check_hooks(int rfd, const std::string& rel, bool trust_unchanged, const FindingSink& sink) {
    const auto s = stat_at(rfd, "hooks");
    if (!s || pinned_part(*s)) return;
    const std::string hrel = join(rel, "hooks");
    const bool folder_unchanged = trust_unchanged && unchanged_through_link(rfd, "hooks", *s);
    if (S_ISLNK(s->st_mode) && !folder_unchanged) {
      sink(Finding{rfd, "hooks", hrel, "a hooks folder that is a link", false});
      return;
    }
    const int hfd = ::openat(rfd, "hooks", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (hfd < 0) {
      if (errno != ENOENT && errno != ENOTDIR)
        sink(Finding{rfd, "hooks", hrel, "a hooks folder that cannot be read", false});
      return;
    }
    std::vector<DirEntryName> entries;
    if (!list_folder(hfd, entries)) {
      ::close(hfd);
      sink(Finding{rfd, "hooks", hrel, "a hooks folder that cannot be read", false});
      return;
    }
    for (const DirEntryName& e : entries) {
      if (e.name.ends_with(".sample") || e.name.find(".quarantined-") != std::string::npos) continue;
      const auto es = stat_at(hfd, e.name.c_str());
      if (!es) continue;
      const bool runnable = S_ISLNK(es->st_mode) || (S_ISREG(es->st_mode) && (es->st_mode & 0111));
      if (!runnable) continue;
      if (folder_unchanged && unchanged_through_link(hfd, e.name.c_str(), *es)) continue;
      const std::string erel = join(hrel, e.name);
      sink(Finding{hfd, e.name.c_str(), erel, "a runnable hook", true});
    }
    ::close(hfd);
  }

  // Why the configuration file makes git run a program, if it does. Read
  // by git itself, so that its reading is the one the user's git will make,
  // from the very file looked at (through this process's descriptor);
  // a file git cannot read counts as one.
  std::optional<std::string> config_runs_program(int rfd, const char* name, const struct stat& s) {
    const auto key = std::make_tuple(static_cast<std::uint64_t>(s.st_dev), static_cast<std::uint64_t>(s.st_ino),
                                     nanoseconds(s.st_ctim), static_cast<std::int64_t>(s.st_size));
    if (auto it = configs_.find(key); it != configs_.end()) return it->second;
    std::optional<std::string> why = read_config(rfd, name);
    configs_.emplace(key, why);
    return why;
  }

  std::optional<std::string> read_config(int rfd, const char* name) {
    if (!git_) git_ = git_outside(root_);
    if (!*git_) return "a configuration that could not be checked (git is not installed)";
    const int cfd = ::openat(rfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (cfd < 0) return "a configuration that could not be checked";
    SpawnOptions o;
    o.program = **git_;
    o.args = {"config",        "--file", "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(cfd),
              "--no-includes", "--null", "--list"};
    o.working_dir = fs::path("/");
    std::vector<std::string> env = {"GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null", "LC_ALL=C",
                                    "HOME=/nonexistent"};
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    o.environment = std::move(env);
    auto child = ChildProcess::spawn(o);
    std::optional<Captured> out;
    if (child) {
      auto captured = capture_output(*child, std::chrono::steady_clock::now() + std::chrono::seconds(10),
                                     CaptureLimits{.stdout_bytes = 2 * kMaxConfigBytes, .stderr_bytes = 4096});
      if (captured) out = std::move(*captured);
    }
    ::close(cfd);
    if (!child) return "a configuration that could not be checked";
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

  // ---------------------------------------------------------------- moving aside

  // Renamed beside itself under a name the job could not know beforehand;
  // a folder the job made read-only is opened for the rename when it is
  // the user's. A hook also loses its execute bits.
  void move_aside(const Finding& f) {
    const std::size_t name_len = std::strlen(f.name);
    const std::string folder_rel = f.rel.size() > name_len ? f.rel.substr(0, f.rel.size() - name_len) : "";
    int error = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
      for (int tries = 0; tries < 4; ++tries) {
        const std::string to = std::string(f.name) + ".quarantined-" + stamp_ + "-" + random_hex(4);
        if (rename_no_replace(f.dirfd, f.name, to)) {
          if (f.hook)
            if (auto s = stat_at(f.dirfd, to.c_str()); s && S_ISREG(s->st_mode))
              ::fchmodat(f.dirfd, to.c_str(), s->st_mode & 07666, 0);
          restore_mode(f.dirfd);
          out_.moved.push_back({f.rel, folder_rel + to, f.reason});
          return;
        }
        error = errno;
        if (error != EEXIST) break;
      }
      if (error == ENOENT) break;
      if (attempt > 0 || (error != EACCES && error != EPERM) || !open_for_rename(f.dirfd)) break;
    }
    restore_mode(f.dirfd);
    if (error == ENOENT) return;  // gone already
    out_.moved.push_back(
        {f.rel, std::string(), f.reason + " (could not be moved aside: " + std::strerror(error) + ")"});
    out_.unchecked.push_back(shown(f.rel) + ": " + f.reason + ", which could not be moved aside");
  }

  static bool rename_no_replace(int dirfd, const char* from, const std::string& to) {
    if (::renameat2(dirfd, from, dirfd, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: the random name is checked free first.
    if (stat_at(dirfd, to.c_str())) {
      errno = EEXIST;
      return false;
    }
    return ::renameat(dirfd, from, dirfd, to.c_str()) == 0;
  }

  // Write access for the owner on a folder of the user's that the job made
  // read-only; given back after the rename.
  bool open_for_rename(int dirfd) {
    struct stat st {};
    if (::fstat(dirfd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & S_IWUSR)) return false;
    if (::fchmod(dirfd, (st.st_mode & 07777) | S_IRWXU) != 0) return false;
    restore_mode_ = st.st_mode & 07777;
    return true;
  }

  void restore_mode(int dirfd) {
    if (restore_mode_) ::fchmod(dirfd, *restore_mode_);
    restore_mode_.reset();
  }

  // ---------------------------------------------------------------- what changed

  FileSystemKind note_device(dev_t dev, int fd) {
    auto it = devices_.find(dev);
    if (it == devices_.end()) it = devices_.emplace(dev, file_system_kind(fd)).first;
    return it->second;
  }

  // Changed while the job (or one that overlapped it) ran, as far as can
  // be told: always, where the file system's times cannot be relied on.
  bool changed(const struct stat& s) const {
    const auto it = devices_.find(s.st_dev);
    if (it == devices_.end() || it->second != FileSystemKind::keeps_change_times) return true;
    return !(nanoseconds(s.st_ctim) < since_);
  }

  // Unchanged, and for a link the place it leads to as well.
  bool unchanged_through_link(int dirfd, const char* name, const struct stat& s) const {
    if (changed(s)) return false;
    if (!S_ISLNK(s.st_mode)) return true;
    const auto target = stat_at(dirfd, name, true);
    return target && !changed(*target);
  }

  bool pinned_folder(const struct stat& s) const { return pins_.folder_ids.contains(id_of(s)); }
  bool pinned_part(const struct stat& s) const { return pins_.read_only_ids.contains(id_of(s)); }

  static std::optional<fs::path> real_path(int fd) {
    std::string buf(4096, '\0');
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return fs::path(buf);
  }

  static bool below(const fs::path& p, const fs::path& folder) {
    if (folder.empty()) return false;
    auto f = folder.begin(), i = p.begin();
    for (; f != folder.end(); ++f, ++i)
      if (i == p.end() || *i != *f) return false;
    return true;
  }

  fs::path root_, scratch_;
  const GitPins& pins_;
  std::int64_t since_;
  std::optional<std::optional<fs::path>> git_;  // looked up at the first configuration read
  std::string stamp_;
  std::string path_;  // of the folder being looked at, relative to the root
  std::map<dev_t, FileSystemKind> devices_;
  std::set<GitFileId> visited_;
  std::map<std::tuple<std::uint64_t, std::uint64_t, std::int64_t, std::int64_t>, std::optional<std::string>> configs_;
  std::optional<mode_t> restore_mode_;  // of the folder opened for a rename
  GitCheck out_;
};

}  // namespace

GitPins find_git_pins(const fs::path& root) {
  GitPins pins;
  const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return pins;
  // Breadth first, so that the shallower repositories are pinned first;
  // each folder opened below the root without following a link.
  std::deque<std::pair<std::string, int>> queue{{std::string(), 0}};
  std::size_t seen = 0;
  while (!queue.empty() && seen++ < kPinFolders) {
    auto [rel, depth] = std::move(queue.front());
    queue.pop_front();
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int fd =
        rel.empty() ? ::dup(root_fd) : static_cast<int>(::syscall(SYS_openat2, root_fd, rel.c_str(), &how, sizeof how));
    if (fd < 0) continue;
    std::vector<DirEntryName> entries;
    list_folder(fd, entries);
    const fs::path dir = rel.empty() ? root : root / rel;
    bool head = false;
    for (const DirEntryName& e : entries) {
      if (e.name == "HEAD") head = true;
      if (e.name == ".git") {
        if (e.type == DT_DIR) {
          pin_repository(dir / ".git", 0, pins);
        } else if (e.type == DT_REG) {
          if (auto s = stat_at(fd, ".git"); s && dir.native().size() < kMaxPinnedPath) {
            pins.read_only.push_back(dir / ".git");
            pins.read_only_ids.insert(id_of(*s));
          }
        }
        continue;
      }
      if (e.type == DT_DIR && depth < kPinDepth) queue.emplace_back(join(rel, e.name), depth + 1);
    }
    if (head && looks_like_repository(fd)) pin_repository(dir, 0, pins);
    ::close(fd);
  }
  ::close(root_fd);
  return pins;
}

std::optional<fs::path> git_outside(const fs::path& root) {
  std::vector<fs::path> candidates = {"/usr/bin/git", "/bin/git", "/usr/local/bin/git"};
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    for (;;) {
      const auto colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      if (!entry.empty() && entry.front() == '/') candidates.push_back(fs::path(std::string(entry)) / "git");
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const fs::path& c : candidates) {
    std::error_code ec;
    const fs::path real = fs::canonical(c, ec);
    if (ec || ::access(real.c_str(), X_OK) != 0 || !fs::is_regular_file(real, ec)) continue;
    auto r = root.begin(), i = real.begin();
    for (; r != root.end() && i != real.end() && *r == *i; ++r, ++i) {
    }
    if (r != root.end()) return real;  // not below the working folder
  }
  return std::nullopt;
}

GitChangeWindow::GitChangeWindow() {
  std::lock_guard<std::mutex> lock(windows_mutex());
  opened_ = clock_ns(CLOCK_REALTIME);
  clock_offset_ = opened_ - clock_ns(CLOCK_MONOTONIC);
  auto& open = open_windows();
  since_ = std::min(opened_, open.empty() ? opened_ : *open.begin()) - kClockMargin;
  open.insert(opened_);
}

GitChangeWindow::~GitChangeWindow() {
  std::lock_guard<std::mutex> lock(windows_mutex());
  auto& open = open_windows();
  if (auto it = open.find(opened_); it != open.end()) open.erase(it);
}

std::int64_t GitChangeWindow::since() const {
  const std::int64_t offset = clock_ns(CLOCK_REALTIME) - clock_ns(CLOCK_MONOTONIC);
  // The clock set back meanwhile: changes carry times from before the start.
  return offset < clock_offset_ ? since_ - (clock_offset_ - offset) : since_;
}

GitCheck quarantine_new_git_metadata(const fs::path& root, const fs::path& scratch, const GitPins& pins,
                                     const GitChangeWindow& window) {
  return Checker(root, scratch, pins, window.since()).run();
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
  static constexpr std::string_view kProgramNames[] = {"fsmonitor",
                                                       "pager",
                                                       "editor",
                                                       "sshcommand",
                                                       "hookspath",
                                                       "askpass",
                                                       "gitproxy",
                                                       "external",
                                                       "textconv",
                                                       "command",
                                                       "cmd",
                                                       "driver",
                                                       "helper",
                                                       "program",
                                                       "tunnel",
                                                       "difffilter",
                                                       "packobjectshook",
                                                       "alternaterefscommand",
                                                       "defaultkeycommand",
                                                       "sendmailcmd",
                                                       "tocmd",
                                                       "cccmd",
                                                       "headercmd",
                                                       "uploadpack",
                                                       "receivepack",
                                                       "vcs"};
  // A yes-or-no value there switches a built-in behaviour (color.pager,
  // core.fsmonitor = true for git's own daemon), never an outside program.
  for (std::string_view n : kProgramNames)
    if (name == n) return !is_bool();
  if (name == "path" && (section == "browser" || section == "man" || section == "difftool" || section == "mergetool"))
    return true;
  // A browser or web server to start (git web--browse, git instaweb).
  if ((section == "web" || section == "help" || section == "instaweb") && name == "browser") return true;
  if (section == "instaweb" && name == "httpd") return true;
  // Git LFS: a transfer agent, and the programs of a file extension.
  if (section == "lfs" && sub.starts_with("customtransfer.") && name == "path") return true;
  if (section == "lfs" && sub.starts_with("extension.") && (name == "clean" || name == "smudge" || name == "process"))
    return true;
  if (section == "sendemail" && name == "smtpserver") return v.starts_with('/');
  // Transports that run a command of the URL.
  if (section == "protocol" && name == "allow") return lowercase(v) != "never" && (sub == "ext" || sub.empty());
  if (section == "url" && (name == "insteadof" || name == "pushinsteadof"))
    return sub.starts_with("ext::") || sub.starts_with("fd::");
  return false;
}

}  // namespace qv::platform
