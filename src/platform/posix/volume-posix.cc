#include <fstream>
#include <sstream>

#include "platform/volume.h"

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

}  // namespace

std::vector<FixedDrive> fixed_drive_roots() { return {FixedDrive{0, fs::path("/")}}; }

std::expected<fs::path, SysError> long_path_name(const fs::path& p) { return p; }

std::optional<std::string> mount_type_for(std::string_view mountinfo, std::string_view abs_path) {
  std::optional<std::string> best_type;
  std::size_t best_len = 0;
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
    std::string mount = unescape_mount_field(fields[4]);
    if (!mount_holds(mount, abs_path)) continue;
    // Later lines mount over earlier ones at the same point.
    if (mount.size() >= best_len) {
      best_len = mount.size();
      best_type = std::string(fields[dash + 1]);
    }
  }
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

bool is_network_mount(const fs::path& p) {
  if (!p.is_absolute()) return false;
  std::ifstream in("/proc/self/mountinfo");
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  auto type = mount_type_for(text.str(), p.lexically_normal().native());
  return type && is_network_fs_type(*type);
}

}  // namespace qv::platform
