// The listing endpoint's work once the folder is open by handle: read the
// records, keep those the caller's filter allows, cut to the listing cap
// and sort folders first, then by lower-cased name.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/handle.h"
#include "platform/handle_io.h"

namespace qv::api {

// The JSON text {"entries": [{"mtime", "name", "size", "type"}...],
// "truncated": bool}, as the JSON library would dump it.
// Memory stays bounded however large the folder: whenever the kept
// candidates reach max(2 x cap, cap + 1), only the `cap` first under the
// listing order are kept, so `truncated` is exact.
std::expected<std::string, platform::HandleError> list_opened_folder(
    const platform::FileHandle& dir, std::size_t list_cap,
    const std::function<bool(const platform::DirRecord&)>& keep);

}  // namespace qv::api
