// Text operations on the output of the tunnel tools: one-line word splits,
// the JSON-or-failure step, failure summaries, and Tailscale's sign-in
// links (found in running text, validated before anything opens them).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/language.h"
#include "core/base/result.h"

namespace qv::service::tunnel {

// Address prefix of Tailscale's sign-in pages (30 characters).
inline constexpr std::string_view kTailscaleLoginPrefix = "https://login.tailscale.com/f/";

// The text split at every run of Unicode white space, without empty words.
std::vector<std::string> trim_output_text(std::string_view text);
// The words joined with single spaces: any output on one line.
std::string one_line(std::string_view text);

// The whole output parsed as one JSON value (surrounding white space
// allowed). Failure: "{message} (tool: {path}, output: {first 120
// characters of the one-line output, masked})", without "tool:" when no
// path is given; "empty output" stands for an output without words.
// Localized.
Result<nlohmann::json> parse_tool_json(std::string_view output, std::string_view message,
                                       const std::optional<std::filesystem::path>& tool);

// The first three non-empty trimmed lines of `primary` (of `fallback` when
// `primary` is blank) joined with " / ", at most 400 characters; "Check the
// tool sign-in and permissions" when there is no line. Localized.
std::string summarize_tool_output(std::string_view primary, std::string_view fallback);

// The first valid sign-in link in `text`, trailing punctuation cut. With
// `require_end`, a candidate that runs to the end of the text (the link may
// still be arriving) ends the search without a result.
std::optional<std::string> extract_login_url(std::string_view text, bool require_end);

// A whole link (prefix included): at most 256 bytes, no "..", no
// backslash, longer than the prefix and starting with it, only link
// characters.
bool is_valid_login_url_tail(std::string_view text);

// Asks the user to authorize Serve (first argument "serve") or Funnel
// (anything else) with the link, then retry. Localized.
std::string tailnet_feature_disabled_message(const std::vector<std::string>& args,
                                             std::string_view link);

// Tool output as it may be shown or logged: secrets, addresses and paths
// masked by redact_secrets (at most `max_chars` characters), except that a
// text holding a Tailscale sign-in link is kept whole (the user must open
// the link). A text that masking would empty is kept as it was.
std::string mask_tool_output(std::string_view text, std::size_t max_chars);

// First `n` Unicode characters of UTF-8 text, no marker.
std::string first_chars(std::string_view text, std::size_t n);

}  // namespace qv::service::tunnel
