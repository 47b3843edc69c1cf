// The set-up of one private Everything instance: its name, its folder
// below the data directory and the Everything.ini it starts with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace qv::search::everything {

// An NTFS volume indexed through the Everything service.
struct NtfsVolume {
  std::filesystem::path root;  // the drive root as the authorized root names it ("C:\")
  std::string guid_path;       // "\\?\Volume{...}" without trailing backslashes
};

// A stable 64-bit hash of the index folder and, for a folder instance
// (`folder_instance`), the number of roots and each root path in order, so
// that a later run finds the same instance folder and its database.
std::uint64_t everything_scope_hash(const std::filesystem::path& index_dir,
                                    const std::vector<std::filesystem::path>& roots, bool folder_instance);

// "VelkFiles-" + 16 lower-case hex digits of the hash + "-" + the process id.
std::string everything_instance_name(std::uint64_t scope_hash, std::int64_t pid);

// "ntfs-v1" for the NTFS-volume instance, else "scope-" + 16 hex digits.
std::string everything_instance_folder_name(std::uint64_t scope_hash, bool ntfs);

// The folder list of an instance: every root that is not the root of one
// of its volumes, in order, as text ("\\?\UNC\" as "\\", a leading "\\?\"
// dropped). "invalid Everything folder" for a root that is not valid
// Unicode; "unsupported Everything folder" for one holding a line feed, a
// carriage return, a double quote or a comma.
Result<std::vector<std::string>> everything_folder_list(const std::vector<std::filesystem::path>& roots,
                                                        const std::vector<NtfsVolume>& volumes);

// The Everything.ini text: UTF-8 with a byte-order mark and CR LF line
// ends. NTFS-volume mode (volumes not empty) turns the service on and lists
// the volumes; folder instances list only folders.
std::string everything_ini_text(const std::vector<std::string>& folders, const std::vector<NtfsVolume>& volumes);

}  // namespace qv::search::everything
