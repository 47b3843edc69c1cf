// Random token texts, agent-token secrets, hints, and the rules for the
// fields of a token record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace qv {

// Shared with the log redaction's secret scanner and the legacy migration.
inline constexpr std::string_view kAgentTokenPrefix = "vlk_";
// The remote approval console's session ids: this prefix and a random token
// text. The log redaction masks both token shapes.
inline constexpr std::string_view kConsoleSessionPrefix = "vls_";

// 32 random bytes as URL-safe base64 without "=" (43 characters), drawn
// again while the text begins with "-". A failing random source cannot be
// recovered from: the process stops with "The system randomness source is
// unavailable" rather than hand out a predictable secret.
std::string generate_random_token();

struct NewAgentTokenSecret {
  std::string secret;                      // prefix + random token text, 47 chars
  std::string token_hash;                  // 64 lower-case hex digits
  std::array<std::uint8_t, 32> token_digest;
  std::string token_hint;
};

NewAgentTokenSecret new_agent_token_secret();

// prefix + first four + "…" + last four of the secret without its prefix;
// prefix + "…" when that rest has 7 characters or fewer.
std::string agent_token_hint(std::string_view secret);

// Trimmed name of 1 to 32 characters without the refused characters.
Result<std::string> validate_display_name(std::string_view name);
// Trimmed note of at most 48 characters without the refused characters.
Result<std::string> validate_token_note(std::string_view note);
// None -> none (the token follows the global policy); otherwise the
// normalized, sorted set of "alias[/sub/path]" entries with entries below
// another entry dropped.
Result<std::optional<std::set<std::string>>> validate_token_folder_scope(
    const std::optional<std::set<std::string>>& roots);

// The characters refused in names, notes, folder scopes and device texts:
// C0 and C1 controls, zero-width and bidirectional marks, the BOM.
bool is_refused_character(char32_t c);
bool contains_refused_character(std::string_view text);

}  // namespace qv
