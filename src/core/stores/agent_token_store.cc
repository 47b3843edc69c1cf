#include "core/stores/agent_token_store.h"

#include "core/stores/atomic_write.h"
#include "core/stores/credential_file.h"
#include "core/files/guard.h"
#include "core/base/secrets.h"
#include "core/base/encoding.h"
#include "core/base/text.h"
#include "platform/fs.h"

namespace qv::stores {

namespace fs = std::filesystem;
using json::Value;

namespace {

constexpr std::string_view kStoreFields[] = {"version", "tokens"};
constexpr std::string_view kRecordFields[] = {"id",         "velk_name",  "previous_velk_name", "velk_name_updated_at",
                                              "note",       "token_hash", "token_hint",         "enabled",
                                              "scopes",     "roots",      "created_at",         "last_used_at"};
constexpr std::string_view kScopeFields[] = {"search", "read", "write", "exec"};

constexpr json::RecordShape kStoreShape{"AgentTokenStore", kStoreFields, json::UnknownKeys::refuse, true, 2};
constexpr json::RecordShape kRecordShape{"AgentTokenRecord", kRecordFields, json::UnknownKeys::refuse, true, 12};
constexpr json::RecordShape kScopesShape{"AgentTokenScopes", kScopeFields, json::UnknownKeys::skip, true, 4};

Result<AgentTokenRecord> read_token(const json::Document& doc, const Value& v) {
  auto fields = json::read_record(doc, v, kRecordShape);
  if (!fields) return fail(fields.error());
  const json::RecordFields& f = *fields;
  AgentTokenRecord t;
  auto id = json::required_string(f[0], "id");
  if (!id) return fail(id.error());
  t.id = std::move(*id);
  std::optional<std::string>* optionals[] = {&t.velk_name, &t.previous_velk_name, &t.velk_name_updated_at};
  for (std::size_t i = 0; i < 3; ++i) {
    auto o = json::optional_string(f[1 + i]);
    if (!o) return fail(o.error());
    *optionals[i] = std::move(*o);
  }
  if (!json::is_absent(f[4])) {
    auto note = json::read_string(*f[4]);
    if (!note) return fail(note.error());
    t.note = std::move(*note);
  }
  auto hash = json::required_string(f[5], "token_hash");
  if (!hash) return fail(hash.error());
  t.token_hash = std::move(*hash);
  auto hint = json::required_string(f[6], "token_hint");
  if (!hint) return fail(hint.error());
  t.token_hint = std::move(*hint);
  auto enabled = json::required_bool(f[7], "enabled");
  if (!enabled) return fail(enabled.error());
  t.enabled = *enabled;
  if (!f[8]) return fail(json::missing_field("scopes"));
  auto scopes = agent_token_scopes_from_json(doc, *f[8]);
  if (!scopes) return fail(scopes.error());
  t.scopes = *scopes;
  if (!json::is_absent(f[9])) {
    auto list = json::read_string_list(*f[9]);
    if (!list) return fail(list.error());
    t.roots = std::set<std::string>(list->begin(), list->end());
  }
  auto created = json::required_string(f[10], "created_at");
  if (!created) return fail(created.error());
  t.created_at = std::move(*created);
  auto last = json::optional_string(f[11]);
  if (!last) return fail(last.error());
  t.last_used_at = std::move(*last);
  return t;
}

// The checks that follow the reader, per record in file order.
Status check_token(const AgentTokenRecord& t) {
  if (trim_white_space(t.id).empty() || t.id.size() > 64) return fail("invalid agent token id");
  for (const auto* name : {&t.velk_name, &t.previous_velk_name})
    if (*name && !validate_display_name(**name)) return fail("invalid velk name");
  if (!validate_token_note(t.note)) return fail("invalid agent token note");
  if (!validate_token_folder_scope(t.roots)) return fail("invalid agent token roots");
  if (t.token_hash.size() != 64) return fail("invalid agent token hash");
  return {};
}

}  // namespace

Result<AgentTokenScopes> agent_token_scopes_from_json(const json::Document& doc, const Value& v) {
  auto f = json::read_record(doc, v, kScopesShape);
  if (!f) return fail(f.error());
  AgentTokenScopes s;
  bool* const out[] = {&s.search, &s.read, &s.write, &s.exec};
  if (auto ok = json::read_required(*f, kScopeFields, out); !ok) return fail(ok.error());
  return s;
}


Result<std::vector<AgentTokenRecord>> parse_agent_token_store(std::string_view text) {
  auto doc = json::parse_document(text);
  if (!doc) return fail(doc.error().message);
  auto fields = json::read_record(*doc, doc->root(), kStoreShape);
  if (!fields) return fail(fields.error());
  const json::RecordFields& f = *fields;
  if (!f[0]) return fail(json::missing_field("version"));
  auto version = json::read_uint<std::uint32_t>(*f[0]);
  if (!version) return fail(version.error());
  if (!f[1]) return fail(json::missing_field("tokens"));
  if (!f[1]->is_array()) return fail(json::invalid_type(*f[1], "a sequence"));
  std::vector<AgentTokenRecord> tokens;
  for (const Value& item : *f[1]) {
    auto t = read_token(*doc, item);
    if (!t) return fail(t.error());
    tokens.push_back(std::move(*t));
  }
  if (*version != 1) return fail("unsupported agent token store version");
  if (tokens.size() > kMaxAgentTokens) return fail("too many agent tokens");
  std::set<std::string_view> seen;
  for (AgentTokenRecord& t : tokens) {
    if (!seen.insert(t.id).second) return fail("duplicate agent token id");
    if (auto ok = check_token(t); !ok) return fail(ok.error());
    auto digest = hex_decode(t.token_hash);
    if (!digest) return fail("invalid agent token hash");
    std::copy(digest->begin(), digest->end(), t.token_digest.begin());
  }
  return tokens;
}

std::expected<std::vector<AgentTokenRecord>, StoreError> load_agent_token_store(const fs::path& path) {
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
  Value list = Value::array();
  for (const AgentTokenRecord& t : tokens) {
    Value r = Value::object();
    r["id"] = t.id;
    if (t.velk_name) r["velk_name"] = *t.velk_name;
    if (t.previous_velk_name) r["previous_velk_name"] = *t.previous_velk_name;
    if (t.velk_name_updated_at) r["velk_name_updated_at"] = *t.velk_name_updated_at;
    r["note"] = t.note;
    r["token_hash"] = t.token_hash;
    r["token_hint"] = t.token_hint;
    r["enabled"] = t.enabled;
    r["scopes"] = Value{{"search", t.scopes.search}, {"read", t.scopes.read}, {"write", t.scopes.write},
                        {"exec", t.scopes.exec}};
    if (t.roots) r["roots"] = Value(std::vector<std::string>(t.roots->begin(), t.roots->end()));
    r["created_at"] = t.created_at;
    if (t.last_used_at) r["last_used_at"] = *t.last_used_at;
    list.push_back(std::move(r));
  }
  Value store = Value::object();
  store["version"] = 1;
  store["tokens"] = std::move(list);
  return json::pretty(store);
}

Status write_agent_token_store(const fs::path& path, std::span<const AgentTokenRecord> tokens) {
  if (auto ok = files::ensure_no_reparse_points(path); !ok) return fail(files::path_refusal_string(ok.error()));
  if (auto stored = load_agent_token_store(path); !stored && !stored.error().not_found()) {
    if (auto kept = keep_refused_copy(path); !kept) return fail(kept.error());
  }
  if (auto r = write_file_atomic(path, serialize_agent_token_store(tokens)); !r) return fail(r.error().message());
  return {};
}

}  // namespace qv::stores
