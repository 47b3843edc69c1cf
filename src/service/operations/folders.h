// The folder questions of the File Access page: the authorized roots and
// their subfolders to choose token scopes from, the local disks of disk
// mode, a typed network share checked and normalized, and the answer of
// the native folder picker put in the form the page already shows.
// Nothing here changes any setting.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/access/access_runtime.h"
#include "core/base/result.h"

namespace qv::service::operations {

struct FolderEntry {
  std::string name;
  std::string alias;
  std::string relative;  // below the root, "/"-joined; empty for a root
  std::string scope;     // the token-root key: alias, or alias/relative
  std::string path;      // display form
  bool has_children = false;
};
nlohmann::ordered_json folder_entries_json(const std::vector<FolderEntry>& entries);

inline constexpr std::size_t kFolderListLimit = 200;
inline constexpr std::size_t kChildProbeLimit = 64;

// Whether one of the first 64 readable entries is a usable subfolder.
bool has_subfolders(const access::AccessRuntime& access, const std::filesystem::path& folder);

// Blocking. Every root of every operation, in alias order.
std::vector<FolderEntry> list_authorized_roots(const access::AccessRuntime& access);
// Blocking. At most 200 subfolders of a root (or of `relative` below it),
// links, protected and unusable names left out, sorted ignoring case.
Result<std::vector<FolderEntry>> list_authorized_subfolders(const access::AccessRuntime& access, std::string_view alias,
                                                            const std::optional<std::string>& relative);

// Blocking. The disk identifiers `disks` may name, ascending.
std::vector<std::string> list_local_disks(const access::AccessRuntime& access);

// Blocking. A typed share path, trimmed of white space and quotes, checked
// online and link-free and answered in its display form (or as the equal
// entry of `existing` is written).
Result<std::string> resolve_network_folder(const access::AccessRuntime& access, std::string_view typed,
                                           const std::vector<std::string>& existing);

// The picker's choice as the page stores it: its display form, or the
// entry of `existing` that names the same share. Fails when the path has
// no text form.
Result<std::string> picked_folder_text(const std::filesystem::path& chosen, const std::vector<std::string>& existing);

// The picker's title in `language`.
std::string folder_picker_title(Language language);

}  // namespace qv::service::operations
