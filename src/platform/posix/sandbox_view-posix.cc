#include "platform/posix/sandbox_view-posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace qv::platform {

namespace fs = std::filesystem;

namespace {

// Paths here are absolute, lexically normal texts without a trailing
// slash; they are compared as texts.
bool within(std::string_view p, std::string_view folder) {
  if (folder == "/") return !p.empty() && p.front() == '/';
  return p.starts_with(folder) && (p.size() == folder.size() || p[folder.size()] == '/');
}

std::size_t depth_of(std::string_view p) {
  return p == "/" ? 0 : static_cast<std::size_t>(std::count(p.begin(), p.end(), '/'));
}

std::string parent_of(std::string_view p) {
  const auto cut = p.rfind('/');
  return cut == 0 || cut == std::string_view::npos ? std::string("/") : std::string(p.substr(0, cut));
}

std::string normal_text(const fs::path& p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

enum class Kind : std::uint8_t {
  bind_rw,       // the host's entry, writable
  bind_ro,       // the host's entry, read-only
  empty_folder,  // a private empty folder (tmpfs)
  null_file,     // the null device in place of a file
  sealed,        // an empty folder, read-only once its entries are bound in
  link,          // a symbolic link made in a sealed folder
};

// Where two layers fall on one path, the higher rank lies on top.
enum Rank : std::uint8_t { kView = 0, kSeal = 1, kSealEntry = 2, kGuard = 3 };

struct Layer {
  std::string path;
  Kind kind;
  std::uint8_t rank;
  std::string extra;  // a link's target; a sealed folder's mode
  std::size_t depth;
};

bool exists_no_follow(const std::string& p, struct stat* st) { return ::lstat(p.c_str(), st) == 0; }

class ViewPlan {
 public:
  void add(std::string path, Kind kind, std::uint8_t rank, std::string extra = {}) {
    const std::size_t depth = depth_of(path);
    layers_.push_back(Layer{std::move(path), kind, rank, std::move(extra), depth});
  }

  // The layer that decides what `p` is: the deepest holding it, the higher
  // rank and then the later one on one path.
  const Layer* top(std::string_view p) const {
    const Layer* best = nullptr;
    for (const Layer& l : layers_) {
      if (!within(p, l.path)) continue;
      if (!best || l.depth > best->depth || (l.depth == best->depth && l.rank >= best->rank)) best = &l;
    }
    return best;
  }

  // Whether the command sees `p` (an empty folder, a sealed one or a link
  // shows itself, not what lies below it on the host).
  bool visible(std::string_view p) const {
    const Layer* l = top(p);
    if (!l) return false;
    if (l->kind == Kind::bind_rw || l->kind == Kind::bind_ro) return true;
    return l->path == p;
  }

  // Whether an entry the command makes in or at `p` lands on the host.
  bool writable(std::string_view p) const {
    const Layer* l = top(p);
    return l && l->kind == Kind::bind_rw;
  }

  bool has_layer_at(std::string_view p, std::uint8_t min_rank) const {
    return std::any_of(layers_.begin(), layers_.end(),
                       [&](const Layer& l) { return l.path == p && l.rank >= min_rank; });
  }

  // The bubblewrap arguments, shallow first; the sealed folders become
  // read-only last, once everything below them is mounted.
  std::vector<std::string> args() const {
    std::vector<const Layer*> order;
    for (const Layer& l : layers_)
      if (l.path != "/") order.push_back(&l);
    std::stable_sort(order.begin(), order.end(), [](const Layer* a, const Layer* b) {
      return a->depth != b->depth ? a->depth < b->depth : a->rank < b->rank;
    });
    std::vector<std::string> a;
    for (const Layer* l : order) {
      switch (l->kind) {
        case Kind::bind_rw: a.insert(a.end(), {"--bind", l->path, l->path}); break;
        case Kind::bind_ro: a.insert(a.end(), {"--ro-bind", l->path, l->path}); break;
        case Kind::empty_folder: a.insert(a.end(), {"--tmpfs", l->path}); break;
        case Kind::null_file: a.insert(a.end(), {"--ro-bind", "/dev/null", l->path}); break;
        case Kind::sealed: a.insert(a.end(), {"--perms", l->extra, "--tmpfs", l->path}); break;
        case Kind::link: a.insert(a.end(), {"--symlink", l->extra, l->path}); break;
      }
    }
    for (const Layer* l : order)
      if (l->kind == Kind::sealed) a.insert(a.end(), {"--remount-ro", l->path});
    return a;
  }

 private:
  std::vector<Layer> layers_;
};

// The hidden entries of the host session that no list names: the session
// bus folder and the display's cookie.
std::vector<fs::path> session_secrets() {
  std::vector<fs::path> out;
  for (const char* name : {"XDG_RUNTIME_DIR", "XAUTHORITY"})
    if (const char* v = std::getenv(name); v && *v == '/') out.emplace_back(v);
  if (const char* home = std::getenv("HOME"); home && *home == '/') out.push_back(fs::path(home) / ".Xauthority");
  return out;
}

// Where other programs leave what a command must not reach (sockets,
// caches, the session's runtime folder): empty in the sandbox. /dev/shm
// lies in bubblewrap's own /dev; a link (/var/run to /run) needs nothing.
const std::vector<std::string>& private_places() {
  static const std::vector<std::string> places = [] {
    std::vector<std::string> out;
    for (const char* place : {"/tmp", "/run", "/var/run"}) {
      struct stat st{};
      if (::lstat(place, &st) == 0 && S_ISDIR(st.st_mode)) out.emplace_back(place);
    }
    out.emplace_back("/dev/shm");
    return out;
  }();
  return places;
}

enum class Guard : std::uint8_t { hide, read_only };

struct Builder {
  ViewPlan plan;
  std::unordered_set<std::string> hidden_set;
  std::string home;  // empty: no home to guard
  std::vector<std::string> sealed;

  // Seals `folder`: an empty read-only folder holding its entries as the
  // command saw them (a writable one stays writable, a dot entry of the home
  // becomes read-only), the hidden ones left out, links made anew.
  void seal(const std::string& folder) {
    if (folder == "/" || std::find(sealed.begin(), sealed.end(), folder) != sealed.end()) return;
    struct stat st{};
    if (!exists_no_follow(folder, &st) || !S_ISDIR(st.st_mode)) return;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    struct Entry {
      std::string path;
      Kind kind;
      std::string target;
    };
    std::vector<Entry> entries;
    const bool is_home = folder == home;
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string path = folder + "/" + std::string(name);
      if (hidden_set.contains(path)) continue;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat est{};
        if (!exists_no_follow(path, &est)) continue;
        type = S_ISDIR(est.st_mode) ? DT_DIR : S_ISREG(est.st_mode) ? DT_REG : S_ISLNK(est.st_mode) ? DT_LNK : DT_UNKNOWN;
      }
      if (type == DT_LNK) {
        char target[4096];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n > 0 && static_cast<std::size_t>(n) < sizeof target)
          entries.push_back({std::move(path), Kind::link, std::string(target, static_cast<std::size_t>(n))});
      } else if (type == DT_DIR || type == DT_REG) {
        // Sockets, pipes and devices stay out.
        const bool rw = plan.writable(path) && !(is_home && name.front() == '.');
        entries.push_back({std::move(path), rw ? Kind::bind_rw : Kind::bind_ro, {}});
      }
    }
    ::closedir(dir);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    plan.add(folder, Kind::sealed, kSeal, mode);
    for (Entry& e : entries) plan.add(std::move(e.path), e.kind, kSealEntry, std::move(e.target));
    sealed.push_back(folder);
  }

  // An entry that does not exist: the nearest existing folder above it is
  // sealed if the command could make it there.
  void keep_from_being_made(const std::string& absent) {
    std::string folder = parent_of(absent);
    while (folder != "/" && type_of(folder) == 0) folder = parent_of(folder);
    if (type_of(folder) == S_IFDIR && plan.writable(folder)) seal(folder);
  }

  // The file type of `p` without following a last link (0: absent),
  // asked once per path.
  mode_t type_of(const std::string& p) {
    if (auto it = types.find(p); it != types.end()) return it->second;
    struct stat st{};
    const mode_t t = ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
    types.emplace(p, t);
    return t;
  }

  // Where `p` really is: every link on the way followed (the folder of
  // each noted in `link_folders`), the part that does not exist kept as
  // written.
  std::string resolve(const std::string& p, std::vector<std::string>& link_folders) {
    std::string rest = p, at = "/";
    for (int links = 0; links < 40;) {
      std::size_t from = 0;
      while (from < rest.size() && rest[from] == '/') ++from;
      if (from >= rest.size()) return at;
      const std::size_t end = rest.find('/', from);
      const std::string name = rest.substr(from, end == std::string::npos ? std::string::npos : end - from);
      const std::string tail = end == std::string::npos ? std::string() : rest.substr(end);
      if (name == ".") {
        rest = tail;
        continue;
      }
      if (name == "..") {
        at = parent_of(at);
        rest = tail;
        continue;
      }
      const std::string next = at == "/" ? "/" + name : at + "/" + name;
      const mode_t t = type_of(next);
      if (t == 0) return normal_text(fs::path(next + tail));
      if (t != S_IFLNK) {
        at = next;
        rest = tail;
        continue;
      }
      char target[4096];
      const ssize_t n = ::readlink(next.c_str(), target, sizeof target);
      if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return normal_text(fs::path(next + tail));
      link_folders.push_back(at);
      const std::string to(target, static_cast<std::size_t>(n));
      rest = to + tail;
      if (to.front() == '/') at = "/";
      ++links;
    }
    return normal_text(fs::path(at + rest));
  }

  // A protected entry at its real place `p` (links resolved).
  void guard(const std::string& p, Guard g) {
    const mode_t t = type_of(p);
    if (t == 0) {
      keep_from_being_made(p);
      return;
    }
    if (t != S_IFDIR && t != S_IFREG) return;
    if (g == Guard::hide) {
      if (plan.visible(p) && !plan.has_layer_at(p, kGuard)) plan.add(p, t == S_IFDIR ? Kind::empty_folder : Kind::null_file, kGuard);
    } else if (plan.writable(p) && !plan.has_layer_at(p, kGuard)) {
      plan.add(p, Kind::bind_ro, kGuard);
    }
  }

  std::unordered_map<std::string, mode_t> types;

  // `target` and every folder above it that the command could rename are
  // bound onto themselves.
  void pin_with_ancestors(const std::string& target) {
    std::vector<std::string> chain;
    for (std::string p = target; p != "/"; p = parent_of(p)) chain.push_back(p);
    std::reverse(chain.begin(), chain.end());
    for (const std::string& p : chain) {
      struct stat st{};
      if (!exists_no_follow(p, &st) || !S_ISDIR(st.st_mode)) return;
      if (!plan.visible(p) || !plan.writable(parent_of(p)) || plan.has_layer_at(p, kView)) continue;
      plan.add(p, plan.writable(p) ? Kind::bind_rw : Kind::bind_ro, kView);
    }
  }
};

}  // namespace

std::optional<std::string> private_place_holding(const fs::path& p) {
  std::error_code ec;
  const std::string text = normal_text(fs::weakly_canonical(p, ec));
  for (const std::string& place : private_places())
    if (within(text, place)) return place;
  return std::nullopt;
}

std::vector<std::string> sandbox_view_args(const ContainedCommand& c, const GitPins& pins) {
  Builder b;
  ViewPlan& plan = b.plan;
  plan.add("/", Kind::bind_ro, kView);
  // Private places: what other programs leave there (sockets, caches, the
  // session's runtime folder) stays out of reach.
  for (const std::string& place : private_places()) plan.add(place, Kind::empty_folder, kView);
  // The resolver's file, when /etc/resolv.conf leads into one of them.
  {
    std::error_code ec;
    const fs::path resolver = fs::canonical("/etc/resolv.conf", ec);
    if (!ec && !plan.visible(normal_text(resolver)) && fs::is_regular_file(resolver, ec))
      plan.add(normal_text(resolver), Kind::bind_ro, kView);
  }
  const std::string work = normal_text(c.working_dir);
  for (const auto& s : c.shown)
    if (const std::string shown = normal_text(s); shown != work) plan.add(shown, Kind::bind_ro, kView);
  plan.add(work, c.writable_working_dir ? Kind::bind_rw : Kind::bind_ro, kView);
  plan.add(normal_text(c.scratch_dir), Kind::bind_rw, kView);

  // Every protected entry at its real place; a link on the way stays
  // as it is where the command could replace it.
  std::vector<std::string> link_folders;
  std::vector<std::pair<std::string, Guard>> entries;
  for (const auto& p : c.hidden) entries.emplace_back(b.resolve(normal_text(p), link_folders), Guard::hide);
  for (const auto& p : session_secrets()) entries.emplace_back(b.resolve(normal_text(p), link_folders), Guard::hide);
  for (const auto& p : c.read_only) entries.emplace_back(b.resolve(normal_text(p), link_folders), Guard::read_only);
  for (const auto& [p, g] : entries)
    if (g == Guard::hide) b.hidden_set.insert(p);

  if (!c.home.empty()) {
    std::vector<std::string> ignored;
    const std::string home = b.resolve(normal_text(c.home), ignored);
    if (home != "/" && plan.visible(home) && b.type_of(home) == S_IFDIR) {
      b.home = home;
      b.seal(home);
    }
  }
  for (const auto& f : link_folders)
    if (plan.writable(f)) b.seal(f);
  for (const auto& [p, g] : entries) b.guard(p, g);
  if (!b.home.empty()) b.pin_with_ancestors(b.home);
  for (const auto& p : c.pinned) {
    std::vector<std::string> ignored;
    b.pin_with_ancestors(b.resolve(normal_text(p), ignored));
  }

  // Git repositories: pinned where the command sees them.
  for (const auto& p : pins.folders) {
    const std::string f = normal_text(p);
    if (plan.visible(f) && !plan.has_layer_at(f, kView))
      plan.add(f, plan.writable(f) ? Kind::bind_rw : Kind::bind_ro, kView);
  }
  for (const auto& p : pins.read_only) {
    const std::string f = normal_text(p);
    if (plan.visible(f) && !plan.has_layer_at(f, kGuard)) plan.add(f, Kind::bind_ro, kGuard);
  }
  return plan.args();
}

}  // namespace qv::platform
