/*
 * Builds the names, the folder list and the ini text that a private Everything instance starts
 * with. The functions keep no state. One scope hash feeds both the instance name and the folder
 * name, so the two stay in step. The output of everything_folder_list is meant as the input of
 * everything_ini_text, which joins the folders with commas and neither quotes nor checks them.
 */
#include "core/search/everything/instance_config.h"

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/files/components.h"
#include "core/files/relative_path.h"
#include "core/base/siphash.h"

namespace qv::search::everything {

namespace fs = std::filesystem;

std::uint64_t everything_scope_hash(const fs::path& index_dir, const std::vector<fs::path>& roots,
                                    bool folder_instance) {
  SipHasher13 h;
  h.write_path(index_dir);
  // An NTFS instance hashes the index folder alone, so its hash stays the same when the roots
  // change. For a folder instance the order counts: roots A, B and roots B, A give different
  // hashes and therefore different databases.
  if (folder_instance) {
    h.write_u64(roots.size());
    for (const auto& r : roots) h.write_path(r);
  }
  return h.finish();
}

// The process id keeps two running processes with the same scope apart. Hash 0x2a and pid 77 give
// "VelkFiles-000000000000002a-77".
std::string everything_instance_name(std::uint64_t scope_hash, std::int64_t pid) {
  return fmt::format("VelkFiles-{:016x}-{}", scope_hash, pid);
}

std::string everything_instance_folder_name(std::uint64_t scope_hash, bool ntfs) {
  // No process id goes in here, since the folder has to be found again by a later process. The
  // hash is ignored for the NTFS instance.
  return ntfs ? std::string("ntfs-v1") : fmt::format("scope-{:016x}", scope_hash);
}

Result<std::vector<std::string>> everything_folder_list(const std::vector<fs::path>& roots,
                                                        const std::vector<NtfsVolume>& volumes) {
  std::vector<std::string> out;
  for (const auto& root : roots) {
    bool volume_root = false;
    // Drive roots served as volumes are left out because the ini names them under
    // ntfs_volume_paths instead.
    for (const auto& v : volumes) volume_root = volume_root || v.root == root;
    if (volume_root) continue;
    auto text = path_to_utf8(root);
    if (!text) return fail("invalid Everything folder");
    const std::string t = path_text_to_display(*text);
    // Entries are written unquoted into one comma-separated ini line, so a comma would split an
    // entry and a line break would end the line. One such root fails the whole list.
    if (t.find_first_of("\n\r\",") != std::string::npos) return fail("unsupported Everything folder");
    out.push_back(std::move(t));
  }
  return out;
}

namespace {

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += items[i];
  }
  return out;
}

// Makes one equal setting per list entry: "1" with n = 3 gives "1,1,1", and n = 0 gives an empty
// string.
std::string repeat(std::string_view item, std::size_t n) {
  return join(std::vector<std::string>(n, std::string(item)));
}

std::string in_quotes(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  out.append(s);
  out += '"';
  return out;
}

// Reduces a drive root to its upper-case drive name: both "\\?\c:\" and "c:\" become "C:". A root
// that is not valid Unicode becomes an empty text.
std::string drive_text(const fs::path& root) {
  std::string t = path_to_utf8(root).value_or(std::string());
  if (t.starts_with("\\\\?\\")) t.erase(0, 4);
  while (!t.empty() && (t.back() == '\\' || t.back() == '/')) t.pop_back();
  return ascii_upper(t);
}

}  // namespace

std::string everything_ini_text(const std::vector<std::string>& folders, const std::vector<NtfsVolume>& volumes) {
  const bool ntfs = !volumes.empty();
  std::vector<std::string> lines = {"[Everything]", "app_data=0", "run_as_admin=0",
                                    std::string("service=") + (ntfs ? "1" : "0")};
  // With automatic volume inclusion off, the instance indexes just the folders and volumes named
  // further down.
  for (const char* key :
       {"auto_include_fixed_volumes", "auto_include_removable_volumes", "auto_include_fixed_refs_volumes",
        "auto_include_removable_refs_volumes", "auto_include_cdrom_volumes", "show_tray_icon",
        "check_for_updates_on_startup", "search_history_enabled", "run_history_enabled", "http_server_enabled",
        "etp_server_enabled"})
    lines.push_back(std::string(key) + "=0");
  lines.push_back("folders=" + join(folders));
  // These lists match `folders` by position, so each needs exactly one value per folder. Two
  // folders give "1,1".
  lines.push_back("folder_monitor_changes=" + repeat("1", folders.size()));
  lines.push_back("folder_rescan_if_full_list=" + repeat("1", folders.size()));
  lines.push_back("folder_update_types=" + repeat("0", folders.size()));
  if (ntfs) {
    lines.push_back("service_pipe_name=\\\\.\\PIPE\\Everything Service");
    std::vector<std::string> guids, paths;
    for (const auto& v : volumes) {
      std::string g;
      // Backslashes are doubled inside the quoted value: "\\?\Volume{x}" is written as
      // "\\\\?\\Volume{x}".
      for (char c : v.guid_path) {
        g += c;
        if (c == '\\') g += '\\';
      }
      guids.push_back(in_quotes(g));
      paths.push_back(in_quotes(drive_text(v.root)));
    }
    lines.push_back("ntfs_volume_guids=" + join(guids));
    lines.push_back("ntfs_volume_paths=" + join(paths));
    lines.push_back("ntfs_volume_includes=" + repeat("1", volumes.size()));
    lines.push_back("ntfs_volume_monitors=" + repeat("1", volumes.size()));
  }
  std::string out = "\xEF\xBB\xBF";
  for (const auto& l : lines) {
    out += l;
    out += "\r\n";
  }
  return out;
}

}  // namespace qv::search::everything
