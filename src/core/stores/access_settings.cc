#include "core/stores/access_settings.h"

#include "core/files/components.h"

namespace qv::stores {

using json::Value;

namespace {

constexpr std::string_view kScopeNames[] = {"folders", "full"};
constexpr std::string_view kModeNames[] = {"off", "folders", "all_local"};

constexpr std::string_view kSettingsFields[] = {"version", "policy", "preserve_legacy_read_only",
                                                "legacy_read_only"};
// The array form holds the first three.
constexpr std::string_view kSettingsArrayFields[] = {"version", "policy", "preserve_legacy_read_only"};
constexpr std::string_view kPolicyFields[] = {"mode", "roots", "network_roots", "folder_grants",
                                              "disks", "search", "read", "write"};
constexpr std::string_view kGrantFields[] = {"search", "read", "write"};

constexpr json::RecordShape kSettingsShape{"AccessSettings", kSettingsFields, json::UnknownKeys::skip, false, 3};
constexpr json::RecordShape kSettingsArrayShape{"AccessSettings", kSettingsArrayFields, json::UnknownKeys::skip,
                                                true, 3};
constexpr json::RecordShape kPolicyShape{"AccessPolicy", kPolicyFields, json::UnknownKeys::refuse, true, 8};
constexpr json::RecordShape kGrantShape{"FolderGrant", kGrantFields, json::UnknownKeys::refuse, true, 3};

Result<AccessMode> read_mode(const Value& v) {
  auto i = json::read_enum(v, "AccessMode", kModeNames);
  if (!i) return fail(i.error());
  return static_cast<AccessMode>(*i);
}

Result<files::RootMap> read_root_map(const Value& v) {
  auto m = json::read_string_map(v);
  if (!m) return fail(m.error());
  files::RootMap out;
  for (auto& [alias, folder] : *m) out.emplace(alias, files::path_from_text(folder));
  return out;
}

Result<FolderGrant> read_grant(const json::Document& doc, const Value& v) {
  auto f = json::read_record(doc, v, kGrantShape);
  if (!f) return fail(f.error());
  FolderGrant g;
  bool* const out[] = {&g.search, &g.read, &g.write};
  if (auto ok = json::read_required(*f, kGrantFields, out); !ok) return fail(ok.error());
  return g;
}

Value root_map_json(const files::RootMap& m) {
  Value out = Value::object();
  for (const auto& [alias, folder] : m) out[alias] = files::path_text(folder);
  return out;
}

}  // namespace

std::string_view folder_scope_text(FolderScope s) { return kScopeNames[static_cast<std::size_t>(s)]; }
std::string_view access_mode_text(AccessMode m) { return kModeNames[static_cast<std::size_t>(m)]; }

Result<AccessPolicy> access_policy_from_json(const json::Document& doc, const Value& value) {
  auto fields = json::read_record(doc, value, kPolicyShape);
  if (!fields) return fail(fields.error());
  const json::RecordFields& f = *fields;
  for (std::size_t i : {0u, 1u, 5u, 6u, 7u})
    if (!f[i]) return fail(json::missing_field(kPolicyFields[i]));
  AccessPolicy p;
  auto scope = json::read_enum(*f[0], "FolderScope", kScopeNames);
  if (!scope) return fail(scope.error());
  p.mode = static_cast<FolderScope>(*scope);
  auto roots = read_root_map(*f[1]);
  if (!roots) return fail(roots.error());
  p.roots = std::move(*roots);
  if (f[2]) {
    auto net = read_root_map(*f[2]);
    if (!net) return fail(net.error());
    p.network_roots = std::move(*net);
  }
  if (!json::is_absent(f[3])) {
    if (!f[3]->is_object()) return fail(json::invalid_type(*f[3], "a map"));
    std::map<std::string, FolderGrant> grants;
    for (const auto& [alias, g] : f[3]->items()) {
      auto grant = read_grant(doc, g);
      if (!grant) return fail(grant.error());
      grants.insert_or_assign(alias, *grant);
    }
    p.folder_grants = std::move(grants);
  }
  if (!json::is_absent(f[4])) {
    auto disks = json::read_string_list(*f[4]);
    if (!disks) return fail(disks.error());
    p.disks = std::set<std::string>(disks->begin(), disks->end());
  }
  AccessMode* modes[] = {&p.search, &p.read, &p.write};
  for (std::size_t i = 0; i < 3; ++i) {
    auto m = read_mode(*f[5 + i]);
    if (!m) return fail(m.error());
    *modes[i] = *m;
  }
  return p;
}

Result<AccessSettings> access_settings_from_json(const json::Document& doc, const Value& value) {
  const bool array = value.is_array();
  auto fields = json::read_record(doc, value, array ? kSettingsArrayShape : kSettingsShape);
  if (!fields) return fail(fields.error());
  const json::RecordFields& f = *fields;
  // The older name counts as the same field.
  const Value* preserve = f[2];
  if (!array && f[3]) {
    if (preserve) return fail("duplicate field `preserve_legacy_read_only`");
    preserve = f[3];
  }
  if (!f[0]) return fail(json::missing_field("version"));
  if (!f[1]) return fail(json::missing_field("policy"));
  AccessSettings s;
  auto version = json::read_uint<std::uint32_t>(*f[0]);
  if (!version) return fail(version.error());
  s.version = *version;
  auto policy = access_policy_from_json(doc, *f[1]);
  if (!policy) return fail(policy.error());
  s.policy = std::move(*policy);
  if (preserve) {
    auto b = json::read_bool(*preserve);
    if (!b) return fail(b.error());
    s.preserve_legacy_read_only = *b;
  }
  return s;
}

Result<AccessSettings> parse_access_settings(std::string_view text) {
  auto doc = json::parse_document(text);
  if (!doc) return fail(doc.error().message);
  return access_settings_from_json(*doc, doc->root());
}

Value access_policy_to_json(const AccessPolicy& p) {
  Value out = Value::object();
  out["mode"] = folder_scope_text(p.mode);
  out["roots"] = root_map_json(p.roots);
  if (!p.network_roots.empty()) out["network_roots"] = root_map_json(p.network_roots);
  if (p.folder_grants) {
    Value grants = Value::object();
    for (const auto& [alias, g] : *p.folder_grants)
      grants[alias] = Value{{"search", g.search}, {"read", g.read}, {"write", g.write}};
    out["folder_grants"] = std::move(grants);
  }
  if (p.disks) out["disks"] = Value(std::vector<std::string>(p.disks->begin(), p.disks->end()));
  out["search"] = access_mode_text(p.search);
  out["read"] = access_mode_text(p.read);
  out["write"] = access_mode_text(p.write);
  return out;
}

std::string serialize_access_settings(const AccessSettings& s, std::string_view stored) {
  Value out = Value::object();
  out["version"] = 1;
  out["policy"] = access_policy_to_json(s.policy);
  out["preserve_legacy_read_only"] = s.preserve_legacy_read_only;
  if (!stored.empty()) {
    Value old = Value::parse(json::strip_leading_boms(stored), nullptr, false);
    if (old.is_object())
      for (const auto& [key, value] : old.items())
        if (std::find(std::begin(kSettingsFields), std::end(kSettingsFields), key) == std::end(kSettingsFields))
          out[key] = value;
  }
  return json::pretty(out);
}

}  // namespace qv::stores
