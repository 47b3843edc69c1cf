#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "platform/volume.h"
#include "platform/fs.h"

namespace qv::platform {

namespace {

// Mount points in mountinfo escape space, tab, newline and backslash as
// three octal digits.
std::string unescape_mount_field(std::string_view f) {
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] == '\\' && i + 3 < f.size() && octal(f[i + 1]) && octal(f[i + 2]) && octal(f[i + 3])) {
      out += static_cast<char>(((f[i + 1] - '0') << 6) | ((f[i + 2] - '0') << 3) | (f[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += f[i];
  }
  return out;
}

// Is `mount` a component prefix of `path` (both absolute, "/"-separated)?
bool mount_holds(std::string_view mount, std::string_view path) {
  if (mount == "/") return true;
  while (mount.size() > 1 && mount.back() == '/') mount.remove_suffix(1);
  if (!path.starts_with(mount)) return false;
  return path.size() == mount.size() || path[mount.size()] == '/';
}

struct MountLine {
  std::string root;   // the mounted subtree of the file system ("/" for all of it)
  std::string point;  // where it is mounted
  std::string_view type;
  std::string_view source;
};

// Calls `each` for every well-formed line of mountinfo text, in order.
template <class F>
void for_each_mount(std::string_view mountinfo, F each) {
  std::size_t pos = 0;
  while (pos < mountinfo.size()) {
    std::size_t eol = mountinfo.find('\n', pos);
    if (eol == std::string_view::npos) eol = mountinfo.size();
    std::string_view line = mountinfo.substr(pos, eol - pos);
    pos = eol + 1;
    // id parent major:minor root mount-point options [optional...] - type source super
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && line[i] == ' ') ++i;
      std::size_t e = line.find(' ', i);
      if (e == std::string_view::npos) e = line.size();
      if (e > i) fields.push_back(line.substr(i, e - i));
      i = e;
    }
    if (fields.size() < 7) continue;
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (dash + 1 >= fields.size()) continue;
    each(MountLine{unescape_mount_field(fields[3]), unescape_mount_field(fields[4]), fields[dash + 1],
                   dash + 2 < fields.size() ? fields[dash + 2] : std::string_view()});
  }
}

std::string read_mountinfo() {
  auto text = read_file("/proc/self/mountinfo", 64 << 20);
  return text ? std::move(*text) : std::string();
}

}  // namespace

std::vector<FixedDrive> fixed_drive_roots() {
  std::vector<FixedDrive> out{FixedDrive{0, fs::path("/")}};
  for (const std::string& point : local_mount_points(read_mountinfo())) out.push_back(FixedDrive{0, fs::path(point)});
  return out;
}

std::vector<std::string> local_mount_points(std::string_view mountinfo) {
  // Read-only images (snaps, discs) and the system's own places are not
  // where a user keeps files.
  static constexpr std::string_view kImageTypes[] = {"squashfs", "iso9660", "udf", "erofs"};
  static constexpr std::string_view kSystemPlaces[] = {"/boot", "/snap", "/proc", "/sys", "/dev", "/run", "/var/lib",
                                                      "/var/snap", "/etc", "/usr"};
  std::vector<std::string> out;
  for_each_mount(mountinfo, [&](const MountLine& m) {
    if (m.point == "/" || m.root != "/" || !m.source.starts_with("/dev/")) return;
    for (std::string_view t : kImageTypes)
      if (m.type == t) return;
    const bool removable_media = mount_holds("/run/media", m.point);
    for (std::string_view place : kSystemPlaces)
      if (mount_holds(place, m.point) && !removable_media) return;
    if (std::find(out.begin(), out.end(), m.point) == out.end()) out.push_back(m.point);
  });
  return out;
}

std::expected<fs::path, SysError> long_path_name(const fs::path& p) { return p; }

std::optional<std::string> mount_type_for(std::string_view mountinfo, std::string_view abs_path) {
  std::optional<std::string> best_type;
  std::size_t best_len = 0;
  for_each_mount(mountinfo, [&](const MountLine& m) {
    if (!mount_holds(m.point, abs_path)) return;
    // Later lines mount over earlier ones at the same point.
    if (m.point.size() >= best_len) {
      best_len = m.point.size();
      best_type = std::string(m.type);
    }
  });
  return best_type;
}

bool is_network_fs_type(std::string_view type) {
  static constexpr std::string_view kNetwork[] = {
      "nfs",        "nfs4",           "cifs",        "smb3",     "smbfs", "ncpfs", "afs",
      "ceph",       "glusterfs",      "fuse.sshfs",  "fuse.glusterfs", "fuse.rclone", "fuse.s3fs"};
  for (std::string_view t : kNetwork)
    if (type == t) return true;
  return false;
}

namespace {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// One watcher thread ("qv-mounts", started by the first question) keeps
// the mount table's change counter. An open mountinfo file polls readable
// with POLLPRI|POLLERR once the mount namespace changed since the last
// poll of that open file, and that poll uses the report up; the watcher
// waits in such a poll with no time limit and counts each report. So a
// question costs no system call while the table has not changed: its
// thread compares the counter with the one its table was read at, and
// rereads the table only when they differ. The counter is read before the
// table, so a change made while a table is read is counted again and the
// table read once more. Counter 0 means no watcher (it could not start, its
// poll failed, or a forked child has none yet): then every question that
// checks reads the table, as exact as a change poll.
class MountWatcher {
 public:
  // The counter, the watcher started if none runs in this process.
  std::uint64_t generation() {
    if (!started_.load(std::memory_order_acquire)) start();
    return generation_.load(std::memory_order_acquire);
  }

  bool wait_change(std::uint64_t seen, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return generation_.load(std::memory_order_acquire) != seen; });
  }

  static MountWatcher& instance() {
    static MountWatcher* watcher = [] {
      auto* w = new MountWatcher;  // lives as long as the process: its thread never ends
      ::pthread_atfork(nullptr, nullptr, [] { instance().forget_in_child(); });
      return w;
    }();
    return *watcher;
  }

 private:
  void start() {
    std::lock_guard lock(mutex_);
    if (started_.load(std::memory_order_relaxed)) return;
    started_.store(true, std::memory_order_release);
    const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;  // counter stays 0: every check reads
    fd_ = fd;
    // The watcher takes no signal meant for the program's other threads.
    sigset_t all, before;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    bool running = true;
    try {
      std::thread([this, fd] { watch(fd); }).detach();
    } catch (...) {
      running = false;
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!running) {
      ::close(fd);
      fd_ = -1;
      return;
    }
    // Changes after the open are reported to the watcher's first poll.
    generation_.store(1, std::memory_order_release);
  }

  void watch(int fd) {
    ::pthread_setname_np(::pthread_self(), "qv-mounts");
    for (;;) {
      pollfd p{fd, POLLPRI, 0};
      const int n = ::poll(&p, 1, -1);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard lock(mutex_);
      if (n < 0 || (p.revents & POLLNVAL)) {
        generation_.store(0, std::memory_order_release);  // no more reports: back to reading each time
        changed_.notify_all();
        return;
      }
      std::uint64_t next = generation_.load(std::memory_order_relaxed) + 1;
      if (next == 0) next = 1;
      generation_.store(next, std::memory_order_release);
      changed_.notify_all();
    }
  }

  // A forked child has no watcher thread: its next question starts one.
  void forget_in_child() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    generation_.store(0, std::memory_order_relaxed);
    started_.store(false, std::memory_order_relaxed);
    new (&mutex_) std::mutex;  // the parent's other threads may have held it
    new (&changed_) std::condition_variable;
  }

  std::atomic<bool> started_{false};
  std::atomic<std::uint64_t> generation_{0};
  int fd_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
};

// The mount table as the path guard asks it on every request: each thread
// keeps a copy read at a counter value of the watcher, and its answers.
// A question asked under a MountPoll that has already checked this table
// skips even the counter: the request sees the table as of its one check.
class MountTableCache {
 public:
  bool is_network(std::string_view abs_path, MountPoll* request) {
    const bool check = !request || !request->has_checked(serial_);
    if ((check && refresh()) || answers_.size() > kMaxAnswers) answers_.clear();
    if (request) request->mark_checked(serial_);
    if (auto it = answers_.find(abs_path); it != answers_.end()) return it->second;
    std::optional<std::string> type = mount_type_for(text_, abs_path);
    const bool network = type && is_network_fs_type(*type);
    answers_.emplace(std::string(abs_path), network);
    return network;
  }

 private:
  // True when the table was (re)read.
  bool refresh() {
    const std::uint64_t now = MountWatcher::instance().generation();
    if (now != 0 && now == read_at_) return false;
    text_ = read_mountinfo();
    read_at_ = now;
    return true;
  }

  static constexpr std::size_t kMaxAnswers = 256;
  static inline std::atomic<std::uint64_t> next_serial_{1};

  const std::uint64_t serial_ = next_serial_.fetch_add(1, std::memory_order_relaxed);

  std::uint64_t read_at_ = 0;  // the counter when text_ was read; 0: never
  std::string text_;
  std::unordered_map<std::string, bool, TextHash, std::equal_to<>> answers_;  // path -> network; cleared on a change
};

}  // namespace

std::uint64_t mount_table_generation() { return MountWatcher::instance().generation(); }

bool wait_mount_table_change(std::uint64_t seen, std::chrono::milliseconds limit) {
  return MountWatcher::instance().wait_change(seen, limit);
}

namespace {

bool is_network_mount_text(std::string_view text) {
  thread_local MountTableCache cache;
  MountPoll* request = MountPollScope::current();
  if (!request) return cache.is_network(text, nullptr);
  if (auto known = request->answer(text)) return *known;
  const bool network = cache.is_network(text, request);
  request->record(text, network);
  return network;
}

}  // namespace

bool is_network_mount(const fs::path& p) {
  const std::string& text = p.native();
  if (!text.starts_with('/')) return false;
  if (is_plain_posix_absolute(text)) return is_network_mount_text(text);
  return is_network_mount_text(p.lexically_normal().native());
}

}  // namespace qv::platform
