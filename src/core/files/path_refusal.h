// The refusals of the path guard: a closed set of kinds that callers
// decide on, each with one fixed English text (not localized) that the
// answers and messages show.
#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>

namespace qv::files {

enum class PathRefusal : std::uint8_t {
  invalid_path,                   // "invalid path"
  path_must_be_relative,          // "path must be relative"
  path_escapes_root,              // "path escapes root"
  unknown_root,                   // "unknown root"
  protected_path,                 // "protected path"
  operation_not_authorized,       // "operation is not authorized"
  reparse_points_not_authorized,  // "reparse points are not authorized"
  network_folder_offline,         // "network folder is currently offline or unreachable"
};

// The refusal's text, from the one table of them.
std::string_view path_refusal_text(PathRefusal r);
std::string path_refusal_string(PathRefusal r);

// Prints the text (test failure messages).
std::ostream& operator<<(std::ostream& out, PathRefusal r);

template <class T>
using PathResult = std::expected<T, PathRefusal>;
using PathStatus = std::expected<void, PathRefusal>;

}  // namespace qv::files
