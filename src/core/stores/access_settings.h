// The file-access record, file-access.json: the folders and drives the
// user authorized on the File Access page and the mode of each operation.
//
// Reading (AccessSettings): unknown top-level keys are skipped; `version`
// and `policy` are required; the older key `legacy_read_only` stands for
// `preserve_legacy_read_only`. AccessPolicy and FolderGrant refuse unknown
// keys. A repeated field is refused; a repeated alias in a map keeps its
// later entry. Each record may be an array of its values in field order
// (the tables in access_settings.cc). Folder paths are kept as written.
//
// Writing: `version`, `policy`, `preserve_legacy_read_only` in that order,
// the policy's keys in field order with `network_roots` only when not
// empty and `folder_grants` and `disks` only when present; maps and disks
// sorted; then any top-level keys of the stored file that the record does
// not know, as they were.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/stores/store_file.h"
#include "core/files/guard.h"
#include "core/base/result.h"
#include "core/base/strict_json.h"

namespace qv::stores {

inline constexpr std::string_view kFileAccessFileName = "file-access.json";

enum class FolderScope : std::uint8_t { folders = 0, full = 1 };
enum class AccessMode : std::uint8_t { off = 0, folders = 1, all_local = 2 };

struct FolderGrant {
  bool search = false;
  bool read = false;
  bool write = false;
  bool operator==(const FolderGrant&) const = default;
};

struct AccessPolicy {
  FolderScope mode = FolderScope::folders;
  files::RootMap roots;          // alias -> local folder
  files::RootMap network_roots;  // alias -> UNC folder
  // Keyed by the aliases of `roots`. None: every root allows every
  // operation; present and empty: none does.
  std::optional<std::map<std::string, FolderGrant>> folder_grants;
  // Drive-root aliases. None: every fixed drive.
  std::optional<std::set<std::string>> disks;
  AccessMode search = AccessMode::off;
  AccessMode read = AccessMode::off;
  AccessMode write = AccessMode::off;

  AccessMode mode_for(files::FileOperation op) const {
    return op == files::FileOperation::search ? search : op == files::FileOperation::read ? read : write;
  }
  bool operator==(const AccessPolicy&) const = default;
};

struct AccessSettings {
  std::uint32_t version = 1;
  AccessPolicy policy;
  bool preserve_legacy_read_only = false;
  bool operator==(const AccessSettings&) const = default;
};

// The readers over a value of `doc`; errors are the reader's texts.
Result<AccessPolicy> access_policy_from_json(const json::Document& doc, const json::Value& value);
Result<AccessSettings> access_settings_from_json(const json::Document& doc, const json::Value& value);

// Reads file-access.json text (leading U+FEFF dropped, one JSON value).
// The version is not checked here.
Result<AccessSettings> parse_access_settings(std::string_view text);

json::Value access_policy_to_json(const AccessPolicy& policy);

// The file's text; `stored` is the text of the file being replaced, whose
// top-level keys unknown to the record are carried over.
std::string serialize_access_settings(const AccessSettings& settings, std::string_view stored = {});

}  // namespace qv::stores
