#include "core/files/components.h"

#include <type_traits>

#include "core/base/text.h"
#include "platform/unicode.h"

namespace qv::files {

namespace fs = std::filesystem;

namespace {

bool ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Position of the next separator at or after `from`, or the text's end.
std::size_t next_separator(std::string_view t, std::size_t from, PathStyle style) {
  while (from < t.size() && !is_path_separator(t[from], style)) ++from;
  return from;
}

// Parses a Windows prefix at the start of `t`; answers its length (0: none).
std::size_t parse_windows_prefix(std::string_view t, PathComponent& out) {
  const PathStyle w = PathStyle::windows;
  out.kind = ComponentKind::prefix;
  if (t.size() >= 2 && ascii_alpha(t[0]) && t[1] == ':') {
    out.prefix = PrefixKind::disk;
    out.drive = t[0];
    out.text = t.substr(0, 2);
    return 2;
  }
  if (t.size() < 2 || !is_path_separator(t[0], w) || !is_path_separator(t[1], w)) return 0;
  if (t.size() >= 4 && t.substr(0, 4) == R"(\\?\)") {
    std::string_view rest = t.substr(4);
    if (rest.size() >= 3 && rest.substr(0, 3) == "UNC" &&
        (rest.size() == 3 || is_path_separator(rest[3], w))) {
      out.prefix = PrefixKind::verbatim_unc;
      std::size_t s0 = std::min<std::size_t>(8, t.size());
      std::size_t s1 = next_separator(t, s0, w);
      out.server = t.substr(s0, s1 - s0);
      std::size_t h0 = std::min(s1 + 1, t.size());
      std::size_t h1 = next_separator(t, h0, w);
      out.share = t.substr(h0, h1 - h0);
      out.text = t.substr(0, h1);
      return h1;
    }
    if (rest.size() >= 2 && ascii_alpha(rest[0]) && rest[1] == ':' &&
        (rest.size() == 2 || is_path_separator(rest[2], w))) {
      out.prefix = PrefixKind::verbatim_disk;
      out.drive = rest[0];
      out.text = t.substr(0, 6);
      return 6;
    }
    out.prefix = PrefixKind::verbatim;
    std::size_t e = next_separator(t, 4, w);
    out.server = t.substr(4, e - 4);
    out.text = t.substr(0, e);
    return e;
  }
  if (t.size() >= 4 && t[2] == '.' && is_path_separator(t[3], w)) {
    out.prefix = PrefixKind::device_ns;
    std::size_t e = next_separator(t, 4, w);
    out.server = t.substr(4, e - 4);
    out.text = t.substr(0, e);
    return e;
  }
  out.prefix = PrefixKind::unc;
  std::size_t s1 = next_separator(t, 2, w);
  out.server = t.substr(2, s1 - 2);
  std::size_t h0 = std::min(s1 + 1, t.size());
  std::size_t h1 = next_separator(t, h0, w);
  out.share = t.substr(h0, h1 - h0);
  out.text = t.substr(0, h1);
  return h1;
}

bool is_unc_kind(PrefixKind k) { return k == PrefixKind::unc || k == PrefixKind::verbatim_unc; }
bool is_disk_kind(PrefixKind k) { return k == PrefixKind::disk || k == PrefixKind::verbatim_disk; }

bool component_eq(const PathComponent& a, const PathComponent& b, bool ignore_case) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case ComponentKind::normal:
      return ignore_case ? component_eq_ignore_case(a.text, b.text) : a.text == b.text;
    case ComponentKind::prefix:
      if (ignore_case && is_unc_kind(a.prefix) && is_unc_kind(b.prefix))
        return component_eq_ignore_case(a.server, b.server) &&
               component_eq_ignore_case(a.share, b.share);
      if (ignore_case && is_disk_kind(a.prefix) && is_disk_kind(b.prefix))
        return ascii_lower(a.drive) == ascii_lower(b.drive);
      return a.prefix == b.prefix && a.text == b.text;
    default:
      return true;
  }
}

// Does `p` start with the components of the text `base`? The base is split
// as far as it matches only: most comparisons end at the first names.
bool components_start_with(std::span<const PathComponent> p, std::string_view base, PathStyle style,
                           bool ignore_case) {
  ComponentCursor cursor(base, style);
  std::size_t i = 0;
  for (PathComponent b; cursor.next(b); ++i)
    if (i >= p.size() || !component_eq(p[i], b, ignore_case)) return false;
  return true;
}

bool starts_with(std::string_view path, std::string_view base, PathStyle style, bool ignore_case) {
  return components_start_with(path_components(path, style), base, style, ignore_case);
}

}  // namespace

#ifdef _WIN32
PathTextView::PathTextView(const fs::path& p) : owned_(path_text(p)), view_(owned_) {}
#else
PathTextView::PathTextView(const fs::path& p) : view_(p.native()) {}
#endif

bool is_path_separator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::windows && c == '\\');
}

ComponentCursor::ComponentCursor(std::string_view text, PathStyle style) : t_(text), style_(style) {}

bool ComponentCursor::next(PathComponent& out) {
  if (stage_ == Stage::prefix) {
    stage_ = Stage::root;
    if (style_ == PathStyle::windows) {
      PathComponent prefix;
      i_ = parse_windows_prefix(t_, prefix);
      if (i_ > 0) {
        has_prefix_ = true;
        implied_root_ = prefix.prefix != PrefixKind::disk;
        out = prefix;
        return true;
      }
    }
  }
  if (stage_ == Stage::root) {
    stage_ = Stage::names;
    if (i_ < t_.size() && is_path_separator(t_[i_], style_)) {
      out = {ComponentKind::root_dir, t_.substr(i_, 1)};
      has_root_ = true;
      ++i_;
      return true;
    }
    if (has_prefix_ && implied_root_) {
      out = {ComponentKind::root_dir, std::string_view()};
      has_root_ = true;
      return true;
    }
  }
  while (i_ < t_.size()) {
    std::size_t e = next_separator(t_, i_, style_);
    std::string_view name = t_.substr(i_, e - i_);
    i_ = e < t_.size() ? e + 1 : e;
    if (name.empty()) continue;
    const bool first = first_name_;
    first_name_ = false;
    if (name == ".") {
      if (first && !has_root_) {
        out = {ComponentKind::cur_dir, name};
        return true;
      }
    } else {
      out = {name == ".." ? ComponentKind::parent_dir : ComponentKind::normal, name};
      return true;
    }
  }
  return false;
}

std::vector<PathComponent> path_components(std::string_view t, PathStyle style) {
  std::vector<PathComponent> out;
  // At most one component per separator, plus a prefix, a root and a name.
  std::size_t separators = 0;
  for (char c : t) separators += is_path_separator(c, style) ? 1 : 0;
  out.reserve(separators + 3);
  ComponentCursor cursor(t, style);
  for (PathComponent c; cursor.next(c);) out.push_back(c);
  return out;
}

bool is_absolute_path(std::span<const PathComponent> c, PathStyle style) {
  if (c.empty()) return false;
  // On Windows "\x" without a prefix is relative to the current drive.
  if (c[0].kind == ComponentKind::root_dir) return style == PathStyle::posix;
  if (c[0].kind != ComponentKind::prefix) return false;
  return c.size() > 1 && c[1].kind == ComponentKind::root_dir;
}

bool is_absolute_path(std::string_view text, PathStyle style) {
  return is_absolute_path(path_components(text, style), style);
}

std::string join_components(std::span<const PathComponent> c, PathStyle style) {
  std::vector<std::size_t> ends;
  return join_components(c, style, ends);
}

std::string join_components(std::span<const PathComponent> c, PathStyle style, std::vector<std::size_t>& ends) {
  const char sep = style == PathStyle::windows ? '\\' : '/';
  std::string out;
  ends.clear();
  ends.reserve(c.size());
  const PathComponent* prev = nullptr;
  for (const PathComponent& comp : c) {
    if (comp.kind == ComponentKind::root_dir) {
      out += sep;
    } else {
      // "C:a" is relative to the drive's current folder: no separator there.
      bool after_disk = prev && prev->kind == ComponentKind::prefix && prev->prefix == PrefixKind::disk;
      if (!out.empty() && out.back() != sep && !after_disk) out += sep;
      out += comp.text;
    }
    prev = &comp;
    ends.push_back(out.size());
  }
  return out;
}

namespace {

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

bool component_eq_ignore_case(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Full upper-casing maps ASCII letters to ASCII letters and leaves every
  // other ASCII byte alone, so two ASCII names are compared as ASCII; only
  // a name with other characters needs the Unicode tables.
  if (is_ascii(a) && is_ascii(b)) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
  }
  return platform::uppercase_full(utf8_lossy(a)) == platform::uppercase_full(utf8_lossy(b));
}

bool components_equal_ignore_case(const PathComponent& a, const PathComponent& b) { return component_eq(a, b, true); }

bool path_starts_with_ignore_case(std::string_view path, std::string_view base, PathStyle style) {
  return starts_with(path, base, style, true);
}

bool path_starts_with_ignore_case(const fs::path& path, const fs::path& base) {
  return starts_with(PathTextView(path).view(), PathTextView(base).view(), kHostPathStyle, true);
}

bool path_starts_with_exact(std::string_view path, std::string_view base, PathStyle style) {
  return starts_with(path, base, style, false);
}

bool path_starts_with_exact(const fs::path& path, const fs::path& base) {
  return starts_with(PathTextView(path).view(), PathTextView(base).view(), kHostPathStyle, false);
}

bool paths_equal_ignore_case(const fs::path& a, const fs::path& b) {
  return path_starts_with_ignore_case(a, b) && path_starts_with_ignore_case(b, a);
}

bool paths_equal_exact(const fs::path& a, const fs::path& b) {
  return path_starts_with_exact(a, b) && path_starts_with_exact(b, a);
}

bool path_starts_with_host_case(const fs::path& path, const fs::path& base) {
  return kHostPathStyle == PathStyle::windows ? path_starts_with_ignore_case(path, base)
                                              : path_starts_with_exact(path, base);
}

bool paths_equal_host_case(const fs::path& a, const fs::path& b) {
  return path_starts_with_host_case(a, b) && path_starts_with_host_case(b, a);
}

bool is_drive_root(std::string_view text, PathStyle style) {
  auto c = path_components(text, style);
  if (style == PathStyle::posix) return c.size() == 1 && c[0].kind == ComponentKind::root_dir;
  return c.size() == 2 && c[0].kind == ComponentKind::prefix && is_disk_kind(c[0].prefix) &&
         c[1].kind == ComponentKind::root_dir && !c[1].text.empty();
}

bool is_drive_root(const fs::path& path) { return is_drive_root(path_text(path), kHostPathStyle); }

bool is_unc_path(std::string_view text, PathStyle style) {
  if (style != PathStyle::windows) return false;
  auto c = path_components(text, style);
  return !c.empty() && c[0].kind == ComponentKind::prefix && is_unc_kind(c[0].prefix);
}

bool is_unc_path(const fs::path& path) {
  if constexpr (kHostPathStyle == PathStyle::posix) return false;  // without copying the text
  return is_unc_path(PathTextView(path).view(), kHostPathStyle);
}

namespace {

// Templates, so that only the branch of the host's path type is compiled.
template <class P>
std::string native_to_utf8(const P& path) {
  if constexpr (std::is_same_v<typename P::value_type, char>) {
    return path.native();
  } else {
    // Not the library's conversion: it throws on an unpaired surrogate.
    return *utf16_to_utf8(std::basic_string_view<typename P::value_type>(path.native()), false);
  }
}

template <class P>
P utf8_to_native(std::string_view text) {
  if constexpr (std::is_same_v<typename P::value_type, char>) {
    return P(std::string(text));
  } else {
    return P(utf8_to_utf16<typename P::value_type>(text));
  }
}

}  // namespace

std::string path_text(const fs::path& path) { return native_to_utf8(path); }

fs::path path_from_text(std::string_view text) { return utf8_to_native<fs::path>(text); }

std::string path_text_to_display(std::string_view text) {
  if (text.starts_with(R"(\\?\UNC\)")) return std::string(R"(\\)") + std::string(text.substr(8));
  if (text.starts_with(R"(\\?\)")) return std::string(text.substr(4));
  return std::string(text);
}

std::string path_to_display(const fs::path& path) { return path_text_to_display(path_text(path)); }

std::optional<std::size_t> find_unc_text(const std::vector<std::string>& texts,
                                         std::string_view needle, PathStyle style) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (!is_unc_path(texts[i], style)) continue;
    if (platform::lowercase_full(utf8_lossy(texts[i])) == needle) return i;
  }
  return std::nullopt;
}

}  // namespace qv::files
