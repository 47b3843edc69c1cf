/*
 * Turns the agent token file into checked records and back. One set of field tables serves both
 * directions, so reading and writing share the same keys and order. A load passes from the path
 * checks through read_credential_file and the UTF-8 test to parse_agent_token_store, which applies
 * the limits and fills each token_digest from its token_hash. A write first runs that same load,
 * to learn whether the file about to be replaced is still readable, then hands the serialized text
 * to write_file_atomic. Nothing is cached between calls.
 */
#include "core/stores/agent_token_store.h"

#include "core/stores/atomic_write.h"
#include "core/stores/credential_file.h"
#include "core/files/guard.h"
#include "core/base/record_table.h"
#include "core/base/secrets.h"
#include "core/base/encoding.h"
#include "core/base/text.h"
#include "platform/fs.h"

namespace qv::stores {

namespace fs = std::filesystem;
using json::Value;

namespace {

using json::field;
using json::Presence;
using json::Emit;
using json::kRequired;
using json::kWhenSet;

// Every record of the file may be an array of its values in field order,
// so each table is append only (a new field goes last, `appended`).
constexpr json::Field<AgentTokenScopes> kScopeFields[] = {
    field<&AgentTokenScopes::search>("search", kRequired),
    field<&AgentTokenScopes::read>("read", kRequired),
    field<&AgentTokenScopes::write>("write", kRequired),
    field<&AgentTokenScopes::exec>("exec", kRequired),
};
constexpr json::Record<AgentTokenScopes> kScopes{
    "AgentTokenScopes", kScopeFields, {.array = json::ArrayForm::complete, .unknown = json::UnknownKeys::skip}};

}  // namespace

// The pointer is never read; its type alone picks the overload. Declared directly in qv::stores,
// the function can be found by argument-dependent lookup for AgentTokenScopes, which does not look
// into an unnamed namespace.
static constexpr const json::Record<AgentTokenScopes>& record_table(const AgentTokenScopes*) { return kScopes; }

namespace {

// token_digest has no entry, so a record fresh from the reader still holds 32 zero bytes there
// until parse_agent_token_store decodes token_hash.
constexpr json::Field<AgentTokenRecord> kRecordFields[] = {
    field<&AgentTokenRecord::id>("id", kRequired),
    field<&AgentTokenRecord::velk_name>("velk_name", kWhenSet),
    field<&AgentTokenRecord::previous_velk_name>("previous_velk_name", kWhenSet),
    field<&AgentTokenRecord::velk_name_updated_at>("velk_name_updated_at", kWhenSet),
    field<&AgentTokenRecord::note>("note", {.presence = Presence::nullable}),
    field<&AgentTokenRecord::token_hash>("token_hash", kRequired),
    field<&AgentTokenRecord::token_hint>("token_hint", kRequired),
    field<&AgentTokenRecord::enabled>("enabled", kRequired),
    field<&AgentTokenRecord::scopes>("scopes", kRequired),
    field<&AgentTokenRecord::roots>("roots", kWhenSet),
    field<&AgentTokenRecord::created_at>("created_at", kRequired),
    field<&AgentTokenRecord::last_used_at>("last_used_at", kWhenSet),
};
constexpr json::Record<AgentTokenRecord> kRecord{
    "AgentTokenRecord", kRecordFields, {.array = json::ArrayForm::complete}};

}  // namespace

static constexpr const json::Record<AgentTokenRecord>& record_table(const AgentTokenRecord*) { return kRecord; }

namespace {

// The file: the one version it knows and the tokens in store order.
struct StoreFile {
  std::uint32_t version = 1;
  std::vector<AgentTokenRecord> tokens;
};
constexpr json::Field<StoreFile> kStoreFields[] = {
    field<&StoreFile::version>("version", kRequired),
    field<&StoreFile::tokens>("tokens", kRequired),
};
constexpr json::Record<StoreFile> kStore{"AgentTokenStore", kStoreFields, {.array = json::ArrayForm::complete}};

// The checks that follow the reader, per record in file order.
Status check_token(const AgentTokenRecord& t) {
  // Trimming serves the blank test alone. The id stays as written, so "a" and " a" are two
  // different ids, and the limit of 64 counts the untrimmed bytes.
  if (trim_white_space(t.id).empty() || t.id.size() > 64) return fail("invalid agent token id");
  for (const auto* name : {&t.velk_name, &t.previous_velk_name})
    if (*name && !validate_display_name(**name)) return fail("invalid velk name");
  if (!validate_token_note(t.note)) return fail("invalid agent token note");
  if (!validate_token_folder_scope(t.roots)) return fail("invalid agent token roots");
  // Tests the length only; characters that are not hexadecimal are refused by hex_decode in
  // parse_agent_token_store.
  if (t.token_hash.size() != 64) return fail("invalid agent token hash");
  return {};
}

}  // namespace

Status AgentTokenScopesCodec::read(const json::Document& doc, const Value& v, AgentTokenScopes& out) {
  return json::read_fields(doc, v, kScopes, out);
}
Value AgentTokenScopesCodec::write(const AgentTokenScopes& scopes) { return json::write_fields(kScopes, scopes); }

Result<std::vector<AgentTokenRecord>> parse_agent_token_store(std::string_view text) {
  auto doc = json::parse_document(text);
  if (!doc) return fail(doc.error().message);
  auto file = json::read_fields_as(*doc, doc->root(), kStore);
  if (!file) return fail(file.error());
  std::vector<AgentTokenRecord>& tokens = file->tokens;
  if (file->version != 1) return fail("unsupported agent token store version");
  if (tokens.size() > kMaxAgentTokens) return fail("too many agent tokens");
  // Holds views into the ids of `tokens`. They stay valid because the loop neither resizes the
  // vector nor changes an id.
  std::set<std::string_view> seen;
  for (AgentTokenRecord& t : tokens) {
    if (!seen.insert(t.id).second) return fail("duplicate agent token id");
    if (auto ok = check_token(t); !ok) return fail(ok.error());
    auto digest = hex_decode(t.token_hash);
    if (!digest) return fail("invalid agent token hash");
    // The copy has no bounds check of its own. It relies on check_token having run first: 64
    // digits decode to 32 bytes, exactly the size of token_digest.
    std::copy(digest->begin(), digest->end(), t.token_digest.begin());
  }
  // `tokens` is a reference into `file`, so without std::move the whole vector would be copied
  // into the result.
  return std::move(tokens);
}

std::expected<std::vector<AgentTokenRecord>, StoreError> load_agent_token_store(const fs::path& path) {
  // Only a missing path returns here, as the NotFound that write_agent_token_store accepts as a
  // first save. Any other metadata error is left for the steps below to report.
  if (auto meta = platform::symlink_metadata(path); !meta && platform::is_not_found(meta.error()))
    return std::unexpected(StoreError::from_sys(meta.error()));
  if (auto ok = files::ensure_no_reparse_points(path); !ok) return std::unexpected(StoreError::invalid_data(files::path_refusal_string(ok.error())));
  auto bytes = read_credential_file(path, kAgentTokenStoreMaxBytes);
  if (!bytes) return std::unexpected(bytes.error());
  if (!is_valid_utf8(*bytes)) return std::unexpected(StoreError::invalid_data("stream did not contain valid UTF-8"));
  auto tokens = parse_agent_token_store(*bytes);
  if (!tokens) return std::unexpected(StoreError::invalid_data(tokens.error()));
  return std::move(*tokens);
}

std::string serialize_agent_token_store(std::span<const AgentTokenRecord> tokens) {
  const StoreFile file{1, std::vector<AgentTokenRecord>(tokens.begin(), tokens.end())};
  return json::pretty(json::write_fields(kStore, file));
}

Status write_agent_token_store(const fs::path& path, std::span<const AgentTokenRecord> tokens) {
  if (auto ok = files::ensure_no_reparse_points(path); !ok) return fail(files::path_refusal_string(ok.error()));
  // The loaded tokens are dropped; only success or failure counts. A missing file leaves nothing
  // to keep, and if the copy of an unreadable one cannot be made, the write stops with the old
  // file still in place.
  if (auto stored = load_agent_token_store(path); !stored && !stored.error().not_found()) {
    if (auto kept = keep_refused_copy(path); !kept) return fail(kept.error());
  }
  if (auto r = write_file_atomic(path, serialize_agent_token_store(tokens)); !r) return fail(r.error().message());
  return {};
}

}  // namespace qv::stores
