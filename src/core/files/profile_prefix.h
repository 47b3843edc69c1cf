// Paths below the user's profile folder written in the profile folder's
// canonical form, so that a Desktop (or any folder) below a profile folder
// that is itself a link or junction meets the link checks and the
// canonical root folders in the link target's form.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/files/components.h"

namespace qv::files {

// The rest of `path` below `base`, compared component by component as
// path_starts_with_ignore_case compares (names ignoring case, UNC server
// and share ignoring case, drive letters ignoring ASCII case, a plain and a
// verbatim prefix of one drive or share alike); the empty text when both
// name the same folder. None when `path` does not lie at or below `base`,
// or when it holds a ".." anywhere.
std::optional<std::string> strip_base_ignore_case(std::string_view path, std::string_view base,
                                                  PathStyle style);
std::optional<std::filesystem::path> strip_base_ignore_case(const std::filesystem::path& path,
                                                            const std::filesystem::path& base);

// `path` moved from the reported profile folder onto its canonical form:
// unchanged when the two name the same folder or `path` does not lie at or
// below the reported folder; the canonical folder itself for the reported
// one; else the canonical folder joined with the rest.
std::string rebase_profile_prefix(std::string_view path, std::string_view reported_profile,
                                  std::string_view canonical_profile, PathStyle style);

// rebase_profile_prefix with the user's profile folder (FOLDERID_Profile;
// $HOME on Linux) and its canonical form (links resolved, a verbatim drive
// prefix removed; the reported folder itself when it cannot be resolved).
// Never fails: without a profile folder `path` comes back unchanged.
std::filesystem::path canonicalize_profile_prefix(std::filesystem::path path);

}  // namespace qv::files
