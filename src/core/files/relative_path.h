// Path texts of the file-name index: the relative form of an entry's path,
// the UTF-8 text of a folder, and component-wise stripping.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::files {

// The UTF-8 text of a path, or none when the path holds a name that is not
// valid Unicode (bytes that are not UTF-8 on Linux, an unpaired surrogate
// on Windows).
std::optional<std::string> path_to_utf8(const std::filesystem::path& p);
// The same for one name as a folder listing gives it, without a copy where
// the native form is UTF-8 already (Linux: the view itself); elsewhere the
// text is made in `scratch`, which the view then points into.
std::optional<std::string_view> name_to_utf8(std::basic_string_view<std::filesystem::path::value_type> name,
                                             std::string& scratch);
// The text of an entry's path relative to its root: every component a
// plain name (no prefix, root, "." or ".."), valid UTF-8, free of the
// host's separators ("/", and "\" on Windows: a Linux name may hold one)
// and a file name under the host's rules (is_valid_file_name: on
// Windows no ":", device name or last dot or space), so that a request
// can name it; joined with "/", 1 to 8192 bytes in all. None otherwise.
std::optional<std::string> index_relative_path(const std::filesystem::path& rel);

// The same test for one name appended to a relative text that already
// passed it ("" for the root itself); none when the result would not pass.
std::optional<std::string> append_relative_name(std::string_view parent_rel,
                                                const std::filesystem::path& name);
// The same test for a name given as text.
bool relative_name_fits(std::string_view parent_rel, std::string_view name);
// The same for text known to be valid UTF-8 (name_to_utf8's), which is not
// checked again.
bool relative_utf8_name_fits(std::string_view parent_rel, std::string_view utf8_name);

// The path made of the components of `p` after the first `n` (prefix,
// root and names alike); empty when no more remain.
std::filesystem::path strip_leading_components(const std::filesystem::path& p, std::size_t n);

// The part of `full` below `base` when `base` is a component-wise prefix of
// it (exact comparison); none otherwise. Equal paths give an empty path.
std::optional<std::filesystem::path> strip_base(const std::filesystem::path& full,
                                                const std::filesystem::path& base);

// Number of components (prefix, root and names).
std::size_t component_count(const std::filesystem::path& p);

}  // namespace qv::files
