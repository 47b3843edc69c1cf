// What the Everything back end asks of Windows beyond processes: whether
// the installed Everything service runs, and which drive roots are fixed
// NTFS volumes with a volume GUID path. Linux has neither: the service
// never runs and no root qualifies.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qv::platform {

// The Windows service named "Everything" can be opened for a status query
// and reports the running state.
bool everything_service_running();

// For a drive root ("C:\", "\\?\C:\") of a fixed drive formatted NTFS, its
// volume GUID path without trailing backslashes ("\\?\Volume{...}").
std::optional<std::string> ntfs_volume_guid_path(const std::filesystem::path& drive_root);

}  // namespace qv::platform
