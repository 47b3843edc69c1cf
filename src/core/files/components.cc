#include "core/files/components.h"

#include <type_traits>

#include "core/base/text.h"
#include "platform/unicode.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

bool ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char ascii_lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Position of the next separator at or after `from`, or the text's end.
std::size_t next_separator(std::string_view t, std::size_t from, PathStyle style) {
  while (from < t.size() && !is_path_separator(t[from], style)) ++from;
  return from;
}

// Parses a Windows prefix at the start of `t`; answers its length (0: none).
std::size_t parse_windows_prefix(std::string_view t, PathComponent& out) {
  const PathStyle w = PathStyle::Windows;
  out.kind = ComponentKind::Prefix;
  if (t.size() >= 2 && ascii_alpha(t[0]) && t[1] == ':') {
    out.prefix = PrefixKind::Disk;
    out.drive = t[0];
    out.text = t.substr(0, 2);
    return 2;
  }
  if (t.size() < 2 || !is_path_separator(t[0], w) || !is_path_separator(t[1], w)) return 0;
  if (t.size() >= 4 && t.substr(0, 4) == R"(\\?\)") {
    std::string_view rest = t.substr(4);
    if (rest.size() >= 3 && rest.substr(0, 3) == "UNC" &&
        (rest.size() == 3 || is_path_separator(rest[3], w))) {
      out.prefix = PrefixKind::VerbatimUnc;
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
      out.prefix = PrefixKind::VerbatimDisk;
      out.drive = rest[0];
      out.text = t.substr(0, 6);
      return 6;
    }
    out.prefix = PrefixKind::Verbatim;
    std::size_t e = next_separator(t, 4, w);
    out.server = t.substr(4, e - 4);
    out.text = t.substr(0, e);
    return e;
  }
  if (t.size() >= 4 && t[2] == '.' && is_path_separator(t[3], w)) {
    out.prefix = PrefixKind::DeviceNs;
    std::size_t e = next_separator(t, 4, w);
    out.server = t.substr(4, e - 4);
    out.text = t.substr(0, e);
    return e;
  }
  out.prefix = PrefixKind::Unc;
  std::size_t s1 = next_separator(t, 2, w);
  out.server = t.substr(2, s1 - 2);
  std::size_t h0 = std::min(s1 + 1, t.size());
  std::size_t h1 = next_separator(t, h0, w);
  out.share = t.substr(h0, h1 - h0);
  out.text = t.substr(0, h1);
  return h1;
}

bool is_unc_kind(PrefixKind k) { return k == PrefixKind::Unc || k == PrefixKind::VerbatimUnc; }
bool is_disk_kind(PrefixKind k) { return k == PrefixKind::Disk || k == PrefixKind::VerbatimDisk; }

bool component_eq(const PathComponent& a, const PathComponent& b, bool ignore_case) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case ComponentKind::Normal:
      return ignore_case ? component_eq_ignore_case(a.text, b.text) : a.text == b.text;
    case ComponentKind::Prefix:
      if (ignore_case && is_unc_kind(a.prefix) && is_unc_kind(b.prefix))
        return component_eq_ignore_case(a.server, b.server) &&
               component_eq_ignore_case(a.share, b.share);
      if (ignore_case && is_disk_kind(a.prefix) && is_disk_kind(b.prefix))
        return ascii_lower_char(a.drive) == ascii_lower_char(b.drive);
      return a.prefix == b.prefix && a.text == b.text;
    default:
      return true;
  }
}

bool starts_with(std::string_view path, std::string_view base, PathStyle style, bool ignore_case) {
  auto p = path_components(path, style);
  auto b = path_components(base, style);
  if (b.size() > p.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i)
    if (!component_eq(p[i], b[i], ignore_case)) return false;
  return true;
}

}  // namespace

bool is_path_separator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::Windows && c == '\\');
}

std::vector<PathComponent> path_components(std::string_view t, PathStyle style) {
  std::vector<PathComponent> out;
  std::size_t i = 0;
  bool has_prefix = false;
  if (style == PathStyle::Windows) {
    PathComponent prefix;
    i = parse_windows_prefix(t, prefix);
    if (i > 0) {
      out.push_back(prefix);
      has_prefix = true;
    }
  }
  bool has_root = false;
  if (i < t.size() && is_path_separator(t[i], style)) {
    out.push_back({ComponentKind::RootDir, t.substr(i, 1)});
    has_root = true;
    ++i;
  } else if (has_prefix && out.front().prefix != PrefixKind::Disk) {
    out.push_back({ComponentKind::RootDir, std::string_view()});
    has_root = true;
  }
  bool first = true;
  while (i < t.size()) {
    std::size_t e = next_separator(t, i, style);
    std::string_view name = t.substr(i, e - i);
    i = e < t.size() ? e + 1 : e;
    if (name.empty()) continue;
    if (name == ".") {
      if (first && !has_root) out.push_back({ComponentKind::CurDir, name});
    } else if (name == "..") {
      out.push_back({ComponentKind::ParentDir, name});
    } else {
      out.push_back({ComponentKind::Normal, name});
    }
    first = false;
  }
  return out;
}

bool is_absolute_path(std::span<const PathComponent> c, PathStyle style) {
  if (c.empty()) return false;
  // On Windows "\x" without a prefix is relative to the current drive.
  if (c[0].kind == ComponentKind::RootDir) return style == PathStyle::Posix;
  if (c[0].kind != ComponentKind::Prefix) return false;
  return c.size() > 1 && c[1].kind == ComponentKind::RootDir;
}

bool is_absolute_path(std::string_view text, PathStyle style) {
  return is_absolute_path(path_components(text, style), style);
}

std::string join_components(std::span<const PathComponent> c, PathStyle style) {
  std::vector<std::size_t> ends;
  return join_components(c, style, ends);
}

std::string join_components(std::span<const PathComponent> c, PathStyle style, std::vector<std::size_t>& ends) {
  const char sep = style == PathStyle::Windows ? '\\' : '/';
  std::string out;
  ends.clear();
  ends.reserve(c.size());
  const PathComponent* prev = nullptr;
  for (const PathComponent& comp : c) {
    if (comp.kind == ComponentKind::RootDir) {
      out += sep;
    } else {
      // "C:a" is relative to the drive's current folder: no separator there.
      bool after_disk = prev && prev->kind == ComponentKind::Prefix && prev->prefix == PrefixKind::Disk;
      if (!out.empty() && out.back() != sep && !after_disk) out += sep;
      out += comp.text;
    }
    prev = &comp;
    ends.push_back(out.size());
  }
  return out;
}

bool component_eq_ignore_case(std::string_view a, std::string_view b) {
  if (a == b) return true;
  return platform::uppercase_full(utf8_lossy(a)) == platform::uppercase_full(utf8_lossy(b));
}

bool path_starts_with_ignore_case(std::string_view path, std::string_view base, PathStyle style) {
  return starts_with(path, base, style, true);
}

bool path_starts_with_ignore_case(const fs::path& path, const fs::path& base) {
  return starts_with(path_text(path), path_text(base), kHostPathStyle, true);
}

bool path_starts_with_exact(std::string_view path, std::string_view base, PathStyle style) {
  return starts_with(path, base, style, false);
}

bool path_starts_with_exact(const fs::path& path, const fs::path& base) {
  return starts_with(path_text(path), path_text(base), kHostPathStyle, false);
}

bool paths_equal_ignore_case(const fs::path& a, const fs::path& b) {
  return path_starts_with_ignore_case(a, b) && path_starts_with_ignore_case(b, a);
}

bool paths_equal_exact(const fs::path& a, const fs::path& b) {
  return path_starts_with_exact(a, b) && path_starts_with_exact(b, a);
}

bool path_starts_with_host_case(const fs::path& path, const fs::path& base) {
  return kHostPathStyle == PathStyle::Windows ? path_starts_with_ignore_case(path, base)
                                              : path_starts_with_exact(path, base);
}

bool paths_equal_host_case(const fs::path& a, const fs::path& b) {
  return path_starts_with_host_case(a, b) && path_starts_with_host_case(b, a);
}

bool is_drive_root(std::string_view text, PathStyle style) {
  auto c = path_components(text, style);
  if (style == PathStyle::Posix) return c.size() == 1 && c[0].kind == ComponentKind::RootDir;
  return c.size() == 2 && c[0].kind == ComponentKind::Prefix && is_disk_kind(c[0].prefix) &&
         c[1].kind == ComponentKind::RootDir && !c[1].text.empty();
}

bool is_drive_root(const fs::path& path) { return is_drive_root(path_text(path), kHostPathStyle); }

bool is_unc_path(std::string_view text, PathStyle style) {
  if (style != PathStyle::Windows) return false;
  auto c = path_components(text, style);
  return !c.empty() && c[0].kind == ComponentKind::Prefix && is_unc_kind(c[0].prefix);
}

bool is_unc_path(const fs::path& path) { return is_unc_path(path_text(path), kHostPathStyle); }

namespace {

// Templates, so that only the branch of the host's path type is compiled.
template <class P>
std::string native_to_utf8(const P& path) {
  if constexpr (std::is_same_v<typename P::value_type, char>) {
    return path.native();
  } else {
    // UTF-16 decoded by hand: the library's conversion throws on an
    // unpaired surrogate.
    const auto& w = path.native();
    std::string out;
    out.reserve(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) {
      char32_t c = static_cast<char32_t>(w[i]);
      char32_t next = i + 1 < w.size() ? static_cast<char32_t>(w[i + 1]) : 0;
      if (c >= 0xD800 && c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        c = 0xFFFD;
      }
      utf8_append(out, c);
    }
    return out;
  }
}

template <class P>
P utf8_to_native(std::string_view text) {
  if constexpr (std::is_same_v<typename P::value_type, char>) {
    return P(std::string(text));
  } else {
    std::u32string cps = utf8_decode(text);
    typename P::string_type w;
    w.reserve(cps.size());
    for (char32_t c : cps) {
      if (c >= 0x10000) {
        c -= 0x10000;
        w.push_back(static_cast<typename P::value_type>(0xD800 + (c >> 10)));
        w.push_back(static_cast<typename P::value_type>(0xDC00 + (c & 0x3FF)));
      } else {
        w.push_back(static_cast<typename P::value_type>(c));
      }
    }
    return P(std::move(w));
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

std::optional<fs::path> find_unc_path_by_text(const std::vector<fs::path>& paths,
                                              std::string_view needle) {
  std::vector<std::string> texts;
  texts.reserve(paths.size());
  for (const fs::path& p : paths) texts.push_back(path_text(p));
  if (auto i = find_unc_text(texts, needle, kHostPathStyle)) return paths[*i];
  return std::nullopt;
}

}  // namespace qv
