/*
 * Names the local file systems as roots, decides whether a folder may be used, and gives folders
 * their display text. In the folder tests a failed lookup means refusal.
 * resolve_authorized_subfolder passes a canonical long form to is_unprotected_path and adds the
 * link, containment and write tests; normalize_display_path asks the file system only when the
 * text itself is not UNC.
 */
#include "core/files/folders.h"

#include <cctype>

#include "core/files/canonical.h"
#include "core/files/components.h"
#include "core/base/text.h"
#include "platform/fs.h"
#include "platform/volume.h"

namespace qv::files {

namespace fs = std::filesystem;

namespace {

bool under_any(const fs::path& p, const ProtectedList& list) { return list.holds(p); }

std::string verbatim_unc_display(std::string_view text) {
  // Both callers have matched the 8 characters of "\\?\UNC\" before. "\\?\UNC\srv\share\" loses
  // them and its last separator and returns as "\\srv\share".
  std::string_view rest = text.substr(8);
  while (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  return std::string(R"(\\)") + std::string(rest);
}

}  // namespace

std::string mount_disk_id(std::string_view mount_point) {
  std::string word;
  for (char ch : mount_point) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up act as separators whatever the locale says, so the word stays ASCII.
    // "/mnt/Data_2/" gives "mnt-data-2".
    if (std::isalnum(c) && c < 0x80) word += static_cast<char>(std::tolower(c));
    else if (!word.empty() && word.back() != '-') word += '-';
  }
  while (!word.empty() && word.back() == '-') word.pop_back();
  if (word.size() > 48) word.resize(48);
  while (!word.empty() && word.back() == '-') word.pop_back();
  return "mount-" + (word.empty() ? std::string("disk") : word);
}

RootMap list_roots(const std::optional<fs::path>& dev_data_dir) {
  RootMap out;
  if (dev_data_dir) {
    if (auto files = canonical_long_path(*dev_data_dir / "files")) out.emplace("test-disk", *files);
    return out;
  }
  for (const platform::FixedDrive& drive : platform::fixed_drive_roots()) {
    auto c = platform::canonical(drive.root);
    if (!c || !paths_equal_ignore_case(*c, drive.root)) continue;
    if (drive.letter != 0 || drive.root == drive.root.root_path()) {
      if (!is_drive_root(*c)) continue;
      out.emplace(drive.letter != 0 ? "drive-" + ascii_lower(std::string(1, drive.letter)) : std::string("root"),
                  drive.root);
      continue;
    }
    // A file system mounted below the root: "mount-" and its mount point
    // as a word, numbered when two points give the same word.
    std::string alias = mount_disk_id(path_text(drive.root));
    const std::string base = alias;
    // Each try starts from the unnumbered word: "/mnt/a b" and "/mnt/a-b" both give
    // "mount-mnt-a-b", and the one listed second becomes "mount-mnt-a-b-2".
    for (int n = 2; out.contains(alias); ++n) alias = base + "-" + std::to_string(n);
    out.emplace(std::move(alias), drive.root);
  }
  return out;
}

bool is_unprotected_path(const ProtectedList& read_protected, const fs::path& folder) {
  if (under_any(folder, read_protected)) return false;
  if (is_network_folder(folder)) return true;
  // Another spelling or a link can hide a protected folder, so the long form is tested too;
  // without one the folder counts as protected.
  auto long_form = canonical_long_path(folder);
  return long_form && !under_any(*long_form, read_protected);
}

std::optional<fs::path> resolve_authorized_subfolder(const ProtectedList& read_protected,
                                                     const ProtectedList& write_protected,
                                                     const fs::path& base, std::string_view sub,
                                                     FileOperation operation) {
  std::string native(sub);
  const char sep = kHostPathStyle == PathStyle::windows ? '\\' : '/';
  for (char& c : native)
    if (c == '/' || c == '\\') c = sep;
  // An absolute `sub` replaces the base here and ".." stays in the text; the containment test on
  // the canonical forms below refuses what leaves the base.
  const fs::path joined = base / path_from_text(native);

  // The walk must see the joined path before canonicalisation, which would put a link's target in
  // its place. Names that do not exist pass it; the metadata query below refuses them.
  PathStatus free = is_network_folder(base) ? check_network_path(base, joined)
                                        : ensure_no_reparse_points(joined);
  if (!free) return std::nullopt;
  auto base_long = canonical_long_path(base);
  auto joined_long = canonical_long_path(joined);
  if (!base_long || !joined_long) return std::nullopt;
  auto meta = platform::metadata(joined);
  if (!meta || meta->kind != platform::FileKind::directory) return std::nullopt;
  auto base_canonical = canonical_path(*base_long);
  if (!base_canonical || !path_starts_with_host_case(*joined_long, *base_canonical))
    return std::nullopt;
  if (!is_unprotected_path(read_protected, *joined_long)) return std::nullopt;
  if (operation == FileOperation::write && under_any(*joined_long, write_protected))
    return std::nullopt;
  return joined_long;
}

std::optional<std::string> unc_display_text(std::string_view text, PathStyle style) {
  if (style != PathStyle::windows) return std::nullopt;
  // is_unc_path accepts this form too, but the trimming below would leave its verbatim prefix in
  // place.
  if (text.starts_with(R"(\\?\UNC\)")) return verbatim_unc_display(text);
  if (!is_unc_path(text, style)) return std::nullopt;
  while (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.remove_suffix(1);
  return std::string(text);
}

std::string normalize_display_path(const fs::path& folder) {
  const std::string text = utf8_lossy(path_text(folder));
  if (auto unc = unc_display_text(text, kHostPathStyle)) return *unc;
  if (kHostPathStyle == PathStyle::windows) {
    // A mapped "Z:\docs" that canonicalises to "\\?\UNC\srv\share\docs" is shown as
    // "\\srv\share\docs". On failure the text as given is kept.
    if (auto c = platform::canonical(folder)) {
      const std::string ct = path_text(*c);
      if (ct.starts_with(R"(\\?\UNC\)")) return verbatim_unc_display(ct);
    }
  }
  return text;
}

}  // namespace qv::files
