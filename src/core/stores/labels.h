// Texts the finishing step derives for the audit entry: the display label
// of an agent token, and the one-line, masked form of an error text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::stores {

// "primary (secondary)" when both trimmed texts are non-empty, else the
// one that is, else the fallback unchanged.
std::string token_display_label(const std::optional<std::string>& primary, std::string_view secondary,
                                std::string_view fallback);

// Trimmed, control characters as spaces, white-space runs as one space,
// secrets, addresses and paths masked, at most 160 characters; none when
// nothing is left.
std::optional<std::string> normalize_error_text(std::string_view text);

}  // namespace qv::stores
