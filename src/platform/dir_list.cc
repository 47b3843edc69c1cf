/*
 * Turns the borrowed item of next_ref into one that owns its name, passing errors and the end
 * through.
 */
#include "platform/dir_list.h"

namespace qv::platform {

std::expected<std::optional<DirItem>, SysError> DirListing::next() {
  auto ref = next_ref();
  if (!ref) return std::unexpected(ref.error());
  if (!*ref) return std::optional<DirItem>{};
  const DirItemRef& r = **ref;
  return DirItem{std::filesystem::path(r.name), r.directory, r.reparse_point, r.modified_ms};
}

}  // namespace qv::platform
