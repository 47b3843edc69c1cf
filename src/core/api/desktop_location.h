// Where the user's Desktop folder lies in the terms of an agent's own
// token: the name of one of its readable (failing that, searchable) roots
// and the path below that root's folder, with the folder's absolute path.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/access/access_runtime.h"

namespace qv::api {

struct DesktopLocation {
  std::string root;           // a root name GET /agent/v1/roots lists for the token
  std::string path;           // below the root's folder, "/"-separated; "" for the folder itself
  std::string absolute_path;  // the Desktop folder as found, before canonicalization
};

// {"absolute_path","path","root"}.
nlohmann::json desktop_location_json(const DesktopLocation& location);

// The Desktop folder ("files" in the development data folder; otherwise
// the user's Desktop known folder, moved onto a linked profile folder's
// target) must exist as a plain folder reached without links. The first
// root name in byte order of the token's read roots whose folder holds it
// (network folders skipped untouched), else of its search roots, such that
// the name and the relative path authorize as a file request would and
// lead back to the Desktop folder itself. None when there is no such root
// or no usable Desktop folder.
std::optional<DesktopLocation> resolve_desktop_folder(const access::AccessRuntime& runtime,
                                                      const stores::AgentTokenRecord& token);

}  // namespace qv::api
