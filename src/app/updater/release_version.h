// Release versions as the release manifest and the program write them:
// "1.2.3", any number of leading v/V, an optional pre-release part after
// "-" and build text after "+".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace qv::app::updater {

struct ReleaseVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  bool prerelease = false;  // a "-" anywhere, also after "+"
};

// Exactly three dot-separated decimal parts, each within 64 bits, after the
// marks are cut away; anything else is none.
std::optional<ReleaseVersion> parse_release_version(std::string_view text);

// `latest` is newer than `current`: greater numbers, or the same numbers
// as a pre-release `current` with `latest` a final release. Either text
// invalid: not newer.
bool is_newer_release(std::string_view latest, std::string_view current);

// Trimmed, all leading v/V removed.
std::string_view bare_version(std::string_view text);

inline constexpr std::size_t kVersionTextLimit = 64;

// A release manifest's version as the updater uses it: the bare text, at
// most 64 characters of letters, digits, ".", "+" and "-", and a release
// version. The manifest is not signed, so its version may reach neither a
// file name nor a message before this holds; the error quotes the text
// only once it is known to be plain.
Result<std::string> manifest_version(std::string_view text);

}  // namespace qv::app::updater
