#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <sstream>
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

// The mount table as the path guard asks it on every request: read once,
// then again only when the kernel reports a change. An open mountinfo file
// polls readable with POLLPRI|POLLERR once the mount namespace changed
// since the last poll *of that open file*, so one zero-time poll per
// question is the whole change check. The report is used up by the poll
// that sees it, so each thread keeps its own descriptor, table and
// answers: no thread can take another's report, and no lock is shared.
// A question asked under a MountPoll that has already checked this table
// skips the poll: the request sees the table as of its one check.
class MountTableCache {
 public:
  ~MountTableCache() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool is_network(std::string_view abs_path, MountPoll* request) {
    const bool check = !request || !request->has_checked(serial_) || fd_ < 0;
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
    if (fd_ < 0) {
      fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
      text_ = fd_ < 0 ? read_mountinfo() : read_all();  // no descriptor: no change reports, read every time
      return true;
    }
    pollfd p{fd_, POLLPRI, 0};
    int n;
    do n = ::poll(&p, 1, 0);
    while (n < 0 && errno == EINTR);
    if (n == 0) return false;
    text_ = read_all();
    return true;
  }

  std::string read_all() {
    std::string out;
    if (::lseek(fd_, 0, SEEK_SET) < 0) return read_mountinfo();
    char buf[16384];
    for (;;) {
      ssize_t got = ::read(fd_, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }

  static constexpr std::size_t kMaxAnswers = 256;
  static inline std::atomic<std::uint64_t> next_serial_{1};

  const std::uint64_t serial_ = next_serial_.fetch_add(1, std::memory_order_relaxed);

  int fd_ = -1;  // kept open for the thread's life
  std::string text_;
  std::unordered_map<std::string, bool, TextHash, std::equal_to<>> answers_;  // path -> network; cleared on a change
};

}  // namespace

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
