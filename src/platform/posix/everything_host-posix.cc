#include "platform/everything_host.h"

namespace qv::platform {

bool everything_service_running() { return false; }

std::optional<std::string> ntfs_volume_guid_path(const std::filesystem::path&) { return std::nullopt; }

}  // namespace qv::platform
