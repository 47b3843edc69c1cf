#include "core/files/relative_path.h"

#include <algorithm>
#include <type_traits>

#include "core/base/text.h"
#include "core/files/relative_text.h"

namespace qv::files {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxRelativeBytes = 8192;

// Strict wide text (UTF-16 on Windows, UTF-32 elsewhere) to UTF-8: an
// unpaired surrogate or a value that is no scalar gives none.
template <class Unit>
std::optional<std::string> wide_to_utf8(std::basic_string_view<Unit> w) {
  if constexpr (sizeof(Unit) == 2) {
    return utf16_to_utf8(w, true);
  } else {
    std::string out;
    out.reserve(w.size());
    for (Unit unit : w) {
      const char32_t c = static_cast<char32_t>(unit);
      if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
      utf8_append(out, c);
    }
    return out;
  }
}

// A name that may stand in a relative text: one that a request's path can
// name, so valid UTF-8 without a separator of the host ("/", and "\\" on
// Windows) that the host's name rules accept (relative_text.h); this test
// leaves out the UTF-8 check, for text known to pass it.
bool plain_utf8_name(std::string_view s) {
  if (s.empty() || s == "." || s == "..") return false;
  if (std::any_of(s.begin(), s.end(), [](char c) { return is_path_separator(c, kHostPathStyle); })) return false;
  return is_valid_file_name(s, kHostPathStyle);
}

bool plain_name_text(std::string_view s) { return is_valid_utf8(s) && plain_utf8_name(s); }

bool fits_below(std::string_view parent_rel, std::string_view name) {
  return parent_rel.size() + (parent_rel.empty() ? 0 : 1) + name.size() <= kMaxRelativeBytes;
}

}  // namespace

namespace {

template <class String>
std::optional<std::string> native_to_utf8(const String& s) {
  if constexpr (std::is_same_v<typename String::value_type, char>) {
    if (!is_valid_utf8(s)) return std::nullopt;
    return std::string(s);
  } else {
    return wide_to_utf8(std::basic_string_view<typename String::value_type>(s));
  }
}

template <class Unit>
std::optional<std::string_view> name_text(std::basic_string_view<Unit> name, [[maybe_unused]] std::string& scratch) {
  if constexpr (std::is_same_v<Unit, char>) {
    if (!is_valid_utf8(name)) return std::nullopt;
    return name;
  } else {
    auto text = wide_to_utf8(name);
    if (!text) return std::nullopt;
    scratch = std::move(*text);
    return std::string_view(scratch);
  }
}

}  // namespace

std::optional<std::string> path_to_utf8(const fs::path& p) { return native_to_utf8(p.native()); }

std::optional<std::string_view> name_to_utf8(std::basic_string_view<fs::path::value_type> name, std::string& scratch) {
  return name_text(name, scratch);
}

std::optional<std::string> index_relative_path(const fs::path& rel) {
  if (rel.has_root_name() || rel.has_root_directory()) return std::nullopt;
  std::string out;
  bool first = true;
  for (const fs::path& comp : rel) {
    auto text = path_to_utf8(comp);
    if (!text || !plain_name_text(*text)) return std::nullopt;
    if (!first) out += '/';
    out += *text;
    first = false;
    if (out.size() > kMaxRelativeBytes) return std::nullopt;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool relative_name_fits(std::string_view parent_rel, std::string_view name) {
  return plain_name_text(name) && fits_below(parent_rel, name);
}

bool relative_utf8_name_fits(std::string_view parent_rel, std::string_view utf8_name) {
  return plain_utf8_name(utf8_name) && fits_below(parent_rel, utf8_name);
}

std::optional<std::string> append_relative_name(std::string_view parent_rel, const fs::path& name) {
  auto text = path_to_utf8(name);
  if (!text || !relative_name_fits(parent_rel, *text)) return std::nullopt;
  std::string out;
  out.reserve(parent_rel.size() + 1 + text->size());
  out += parent_rel;
  if (!parent_rel.empty()) out += '/';
  out += *text;
  return out;
}

fs::path strip_leading_components(const fs::path& p, std::size_t n) {
  fs::path out;
  std::size_t i = 0;
  for (const fs::path& comp : p) {
    if (i++ < n) continue;
    out /= comp;
  }
  return out;
}

std::optional<fs::path> strip_base(const fs::path& full, const fs::path& base) {
  auto fi = full.begin();
  for (auto bi = base.begin(); bi != base.end(); ++bi, ++fi) {
    // A trailing separator of the base is an empty last element.
    if (bi->empty() && std::next(bi) == base.end()) break;
    if (fi == full.end() || *fi != *bi) return std::nullopt;
  }
  fs::path rest;
  for (; fi != full.end(); ++fi)
    if (!fi->empty()) rest /= *fi;
  return rest;
}

std::size_t component_count(const fs::path& p) {
  std::size_t n = 0;
  for (auto it = p.begin(); it != p.end(); ++it)
    if (!it->empty()) ++n;
  return n;
}

}  // namespace qv::files
