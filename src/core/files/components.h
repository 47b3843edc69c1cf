// The component model of paths, as the path guard compares and walks them.
//
// Windows paths are split by pure functions on UTF-8 text, so that the
// Windows rules (drive letters, UNC shares, verbatim prefixes) are the same
// code and are tested on every host. POSIX paths use the same model with
// only a root separator and names. The std::filesystem::path overloads use
// the host's style.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::files {

enum class PathStyle { windows, posix };

#ifdef _WIN32
inline constexpr PathStyle kHostPathStyle = PathStyle::windows;
#else
inline constexpr PathStyle kHostPathStyle = PathStyle::posix;
#endif

// Prefixes of Windows paths:
//   Verbatim      \\?\name
//   VerbatimUnc   \\?\UNC\server\share
//   VerbatimDisk  \\?\C:
//   DeviceNs      \\.\name
//   Unc           \\server\share  (either separator)
//   Disk          C:
enum class PrefixKind { verbatim, verbatim_unc, verbatim_disk, device_ns, unc, disk };

enum class ComponentKind { prefix, root_dir, cur_dir, parent_dir, normal };

// One component. Views point into the text that was split; keep it alive.
struct PathComponent {
  ComponentKind kind = ComponentKind::normal;
  // The component as written. For a root separator that a UNC or verbatim
  // prefix implies without writing it, the empty text.
  std::string_view text;
  // Prefix components only.
  PrefixKind prefix = PrefixKind::disk;
  std::string_view server;  // Unc kinds: the server; Verbatim, DeviceNs: the name
  std::string_view share;   // Unc kinds: the share
  char drive = 0;           // disk kinds: the letter as written
};

bool is_path_separator(char c, PathStyle style);

// Splits `text` into components. Both "\" and "/" separate Windows
// components; repeated separators produce no empty components; "." is kept
// only as the first component of a path without a root (elsewhere it is
// dropped). Every prefix except a plain disk implies a root separator.
std::vector<PathComponent> path_components(std::string_view text, PathStyle style);

// The same components one at a time, for comparisons that can stop early
// without splitting the whole text. Views point into `text`.
class ComponentCursor {
 public:
  ComponentCursor(std::string_view text, PathStyle style);
  // The next component into `out`; false at the end.
  bool next(PathComponent& out);

 private:
  enum class Stage { prefix, root, names };
  std::string_view t_;
  PathStyle style_;
  Stage stage_ = Stage::prefix;
  std::size_t i_ = 0;
  bool has_prefix_ = false, implied_root_ = false, has_root_ = false, first_name_ = true;
};

// Absolute: a prefix and a root separator (a UNC or verbatim prefix implies
// one), or on POSIX a leading "/".
bool is_absolute_path(std::string_view text, PathStyle style);
bool is_absolute_path(std::span<const PathComponent> components, PathStyle style);

// Rebuilds a path text from components: a prefix by its text, the root
// separator as "\" ("/" on POSIX), "." and ".." as written, names unchanged,
// one separator between components.
std::string join_components(std::span<const PathComponent> components, PathStyle style);
// The same text, and after each component the length of the text that
// the components up to it join to: ends[k] is the length of
// join_components(first(k + 1)). One pass, for walks over every ancestor.
std::string join_components(std::span<const PathComponent> components, PathStyle style,
                            std::vector<std::size_t>& ends);

// True when the two texts are equal bytes, or equal after both are read as
// UTF-8 (invalid sequences replaced by U+FFFD) and upper-cased with full
// Unicode upper-casing ("ß" matches "SS").
bool component_eq_ignore_case(std::string_view a, std::string_view b);

// Two components as path_starts_with_ignore_case compares them.
bool components_equal_ignore_case(const PathComponent& a, const PathComponent& b);

// Does `path` equal `base` or lie below it, component by component? Names by
// component_eq_ignore_case; UNC and verbatim-UNC prefixes match each other
// when server and share match ignoring case; disk and verbatim-disk
// prefixes when the drive letters match ignoring ASCII case; other prefixes
// by kind and exact text; root, "." and ".." by kind.
bool path_starts_with_ignore_case(std::string_view path, std::string_view base, PathStyle style);
bool path_starts_with_ignore_case(const std::filesystem::path& path,
                                  const std::filesystem::path& base);

// The same walk with every component compared exactly (prefixes by kind and
// text, names by bytes).
bool path_starts_with_exact(std::string_view path, std::string_view base, PathStyle style);
bool path_starts_with_exact(const std::filesystem::path& path, const std::filesystem::path& base);

// Each lies at or below the other by path_starts_with_ignore_case.
bool paths_equal_ignore_case(const std::filesystem::path& a, const std::filesystem::path& b);
bool paths_equal_exact(const std::filesystem::path& a, const std::filesystem::path& b);

// The prefix test of comparisons that grant access, under the host file
// system's case rule: ignoring case on Windows, exact on POSIX hosts, whose
// file systems tell names apart by case.
bool path_starts_with_host_case(const std::filesystem::path& path,
                                const std::filesystem::path& base);
bool paths_equal_host_case(const std::filesystem::path& a, const std::filesystem::path& b);

// A disk or verbatim-disk prefix followed by the root separator and nothing
// else ("C:\", "\\?\D:\"); on POSIX the bare "/".
bool is_drive_root(std::string_view text, PathStyle style);
bool is_drive_root(const std::filesystem::path& path);

// The first component is a UNC or verbatim-UNC prefix. Never on POSIX.
bool is_unc_path(std::string_view text, PathStyle style);
bool is_unc_path(const std::filesystem::path& path);

// The path's text as UTF-8 (on Windows unpaired surrogates become U+FFFD;
// on POSIX the bytes unchanged).
std::string path_text(const std::filesystem::path& path);
// The same text, borrowed from the path where the host keeps it so
// (POSIX): keep the path alive and unchanged while the view is used.
class PathTextView {
 public:
  explicit PathTextView(const std::filesystem::path& p);
  PathTextView(const PathTextView&) = delete;
  PathTextView& operator=(const PathTextView&) = delete;
  std::string_view view() const { return view_; }

 private:
  std::string owned_;  // the converted text where the host's is not UTF-8
  std::string_view view_;
};
// A path from UTF-8 text (on Windows invalid sequences become U+FFFD; on
// POSIX the bytes unchanged). Never throws.
std::filesystem::path path_from_text(std::string_view text);

// The display text of a path without touching the file system: "\\?\UNC\"
// becomes "\\", a leading "\\?\" is dropped, anything else is unchanged.
std::string path_text_to_display(std::string_view text);
std::string path_to_display(const std::filesystem::path& path);

// The position of the first UNC path text of `texts` that, lower-cased
// with full Unicode lower-casing, equals `needle` byte for byte.
std::optional<std::size_t> find_unc_text(const std::vector<std::string>& texts,
                                         std::string_view needle, PathStyle style);

}  // namespace qv::files
