// Masking of secrets in texts that leave the program's memory: log lines,
// tool output, probe and switch messages, exported logs.
//
// A token-shaped run is one of the two token prefixes (kAgentTokenPrefix,
// kConsoleSessionPrefix) followed by exactly 43 token characters (ASCII
// letters, digits, "-", "_"), with no token character just before the
// prefix or just after the run. A bare token is a whole text that, trimmed
// of white space, is exactly 43 token characters.
//
// Everything here is a pure text function except the per-store list of
// registered secrets, read under the store's `secrets_mutex`.
#pragma once

#include <string>
#include <string_view>

#include "core/base/language.h"

namespace qv::stores {

struct LogStore;

// "[token hidden]" for a registered secret and for a token-shaped run.
// Only the zh-CN texts differ.
inline constexpr Message kRegisteredSecretHidden{
    {"[已被隐藏令牌]", "[token hidden]", "[トークン非表示]", "[토큰 숨김]"}};
inline constexpr Message kTokenHidden{
    {"[已隐藏令牌]", "[token hidden]", "[トークン非表示]", "[토큰 숨김]"}};

// Registered secrets, then token-shaped runs, replaced by "[token hidden]";
// a text that is a bare token becomes "[token hidden]" as a whole.
std::string mask_log_line(const LogStore& store, std::string_view text);

// Only the registered secrets of `store` replaced (step one of
// mask_log_line), for readers that mask the rest themselves.
std::string read_log_history(const LogStore& store, std::string_view text);

// Adds `secret` to the store's list (once; an empty text is ignored) and
// re-masks the records in memory. The file and what the channels already
// carried are not changed.
void register_log_secret(LogStore& store, std::string_view secret);

struct RedactedText {
  std::string text;
  bool truncated = false;
};

// Token-shaped runs -> "[token hidden]", http(s) addresses -> "[url]",
// "127.0.0.1:", "localhost:" or "[::1]:" with a port -> "[local]", with
// `mask_paths` file paths -> "[path]"; then a text over `max_chars`
// characters keeps max_chars - 1 of them and "…" and is reported cut.
RedactedText redact_secrets(std::string_view text, bool mask_paths, std::size_t max_chars);

// Every occurrence of `value` -> "[redacted]". With `path_like`, a path
// that continues the value ("/..." or "\..."; with `escaped`, JSON text
// whose reverse solidi are doubled) is swallowed too.
std::string redact_text(std::string_view text, std::string_view value, bool path_like,
                        bool escaped);

// The single rules that the operations above combine.
std::string mask_prefixed_tokens(std::string_view text, std::string_view prefix);
std::string mask_urls(std::string_view text);
std::string mask_paths(std::string_view text);

// Length in bytes of the path that starts at text[0]: up to white space or
// a stop character, going on across a space only when the next word holds
// a reverse solidus, and leaving out a reverse solidus that escapes a
// closing quotation mark.
std::size_t path_extent(std::string_view text);

}  // namespace qv::stores
