// agent-tokens.json: every agent token that may call the agent API, with
// the SHA-256 digest of its secret (never the secret), its scopes, folder
// restriction and times.
//
// Reading: the store, each record and its scopes may be objects or arrays
// of their values in field order (the tables in agent_token_store.cc). The store and the
// records refuse unknown keys; the scopes skip them. A key given twice is
// refused everywhere; null counts as absent for optional keys. After the
// reader: version 1, at most 32 records, unique non-blank ids of at most 64
// bytes, valid names, notes and folder scopes, and a 64-digit hex digest;
// any failure makes the whole file unusable (the reasons are internal).
//
// Writing: pretty-printed, keys in declaration order, optional keys left
// out when absent, `roots` sorted without repeats, through
// write_file_atomic; never through a link.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/stores/store_file.h"
#include "core/base/result.h"
#include "core/base/strict_json.h"

namespace qv::stores {

inline constexpr std::string_view kAgentTokenStoreFileName = "agent-tokens.json";
inline constexpr std::size_t kMaxAgentTokens = 32;
inline constexpr std::uint64_t kAgentTokenStoreMaxBytes = 262144;

struct AgentTokenScopes {
  bool search = false;
  bool read = false;
  bool write = false;
  bool exec = false;
  bool operator==(const AgentTokenScopes&) const = default;
};

// One token as stored, followed in memory by the decoded digest, which is
// what requests are matched against and which is never written.
struct AgentTokenRecord {
  std::string id;
  std::optional<std::string> velk_name;
  std::optional<std::string> previous_velk_name;
  std::optional<std::string> velk_name_updated_at;
  std::string note;
  std::string token_hash;  // 64 hexadecimal digits
  std::string token_hint;
  bool enabled = true;
  AgentTokenScopes scopes;
  std::optional<std::set<std::string>> roots;  // none: every authorized folder
  std::string created_at;
  std::optional<std::string> last_used_at;

  std::array<std::uint8_t, 32> token_digest{};

  bool operator==(const AgentTokenRecord&) const = default;
};

// The scopes as an object of four booleans (other keys skipped; a missing
// one refused in field order) or an array of exactly four; the codec of a
// field table (core/base/record_table.h) that holds them.
struct AgentTokenScopesCodec {
  static Status read(const json::Document& doc, const json::Value& v, AgentTokenScopes& out);
  static json::Value write(const AgentTokenScopes& scopes);
};

// The reader and the checks over a text already read (leading U+FEFF
// dropped here). The error is an internal reason.
Result<std::vector<AgentTokenRecord>> parse_agent_token_store(std::string_view text);

// Loads the store file: refuses links on the path, files over 262,144
// bytes and text that is not UTF-8, then parse_agent_token_store. A
// missing file is a NotFound error.
std::expected<std::vector<AgentTokenRecord>, StoreError> load_agent_token_store(const std::filesystem::path& path);

// The file's text for `tokens` in store order.
std::string serialize_agent_token_store(std::span<const AgentTokenRecord> tokens);

// The only writer. Refuses a path through a link ("reparse points are not
// authorized", "invalid path"); keeps a copy of a stored file that does
// not load before replacing it. The error is a plain text.
Status write_agent_token_store(const std::filesystem::path& path, std::span<const AgentTokenRecord> tokens);

}  // namespace qv::stores
