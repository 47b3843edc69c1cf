#include "core/files/relative_text.h"

#include "core/base/text.h"

namespace qv::files {

namespace {

// Calls `each` with the segments of the text split at every separator of
// the style ("/", and "\" on Windows), empty segments included, in order,
// until it answers false. True when every segment was accepted.
template <class F>
bool each_raw_segment(std::string_view text, PathStyle style, F each) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_path_separator(text[i], style)) {
      if (!each(text.substr(start, i - start))) return false;
      start = i + 1;
    }
  }
  return true;
}

// Does `text` start with the upper-case ASCII `upper`, ignoring case?
bool starts_with_ascii_upper(std::string_view text, std::string_view upper) {
  if (text.size() < upper.size()) return false;
  for (std::size_t i = 0; i < upper.size(); ++i)
    if (ascii_upper(text[i]) != upper[i]) return false;
  return true;
}

// Windows opens these device names in every folder, whatever the extension.
bool is_reserved_device_name(std::string_view name) {
  if (name.starts_with('.')) return false;
  const std::string_view stem = name.substr(0, name.find('.'));
  if (stem.size() == 3)
    return starts_with_ascii_upper(stem, "CON") || starts_with_ascii_upper(stem, "PRN") ||
           starts_with_ascii_upper(stem, "AUX") || starts_with_ascii_upper(stem, "NUL");
  if (stem.size() == 4 && (starts_with_ascii_upper(stem, "COM") || starts_with_ascii_upper(stem, "LPT")))
    return stem[3] >= '1' && stem[3] <= '9';
  return false;
}

}  // namespace

bool is_valid_file_name(std::string_view name, PathStyle style) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  if (style == PathStyle::posix) return true;
  if (name.find(':') != std::string_view::npos) return false;
  if (name.back() == ' ' || name.back() == '.') return false;
  return !is_reserved_device_name(name);
}

PathResult<std::string> checked_relative_text(std::string_view relative, PathStyle style) {
  const auto refuse = [](PathRefusal r) { return std::unexpected(r); };
  if (relative.size() > kMaxRelativePathBytes) return refuse(PathRefusal::invalid_path);
  if (!relative.empty() && is_path_separator(relative[0], style)) return refuse(PathRefusal::path_must_be_relative);
  if (style == PathStyle::windows && relative.size() >= 2 && relative[1] == ':')
    return refuse(PathRefusal::path_must_be_relative);
  if (relative.find('\0') != std::string_view::npos) return refuse(PathRefusal::invalid_path);
  // Agent paths arrive as text; bytes that are no UTF-8 name nothing.
  if (!is_valid_utf8(relative)) return refuse(PathRefusal::invalid_path);

  // The whole text is checked for climbing out before any name is judged,
  // so "a/../../b" is an escape although it also holds a valid name.
  long depth = 0;
  const bool stays_inside = each_raw_segment(relative, style, [&depth](std::string_view s) {
    if (s.empty() || s == ".") return true;
    depth += s == ".." ? -1 : 1;
    return depth >= 0;
  });
  if (!stays_inside) return refuse(PathRefusal::path_escapes_root);
  const char separator = style == PathStyle::windows ? '\\' : '/';
  std::string joined;
  joined.reserve(relative.size());
  const bool valid = each_raw_segment(relative, style, [&](std::string_view s) {
    if (s.empty() || s == ".") return true;
    if (s == ".." || !is_valid_file_name(s, style)) return false;
    if (!joined.empty()) joined += separator;
    joined += s;
    return true;
  });
  if (!valid) return refuse(PathRefusal::invalid_path);
  return joined;
}

}  // namespace qv::files
