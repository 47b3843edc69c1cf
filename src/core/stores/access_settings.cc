/*
 * Turns the file-access record into JSON and back by means of field tables, one for each record.
 * The tables build on each other: the grant's table serves the policy's, and the policy's serves
 * the settings', so their order in the code matters. Reading and writing go through the same
 * tables, and only serialize_access_settings also looks at the text being replaced.
 */
#include "core/stores/access_settings.h"

#include "core/base/record_table.h"
#include "core/files/components.h"

namespace qv::stores {

using json::Value;

namespace {

// Both lists follow the numbers of their enums: all_local is 2 and stands third. A new name must
// take the place its number gives it.
constexpr std::string_view kScopeNames[] = {"folders", "full"};
constexpr std::string_view kModeNames[] = {"off", "folders", "all_local"};
constexpr json::EnumNames kScopeEnum{"FolderScope", kScopeNames};
constexpr json::EnumNames kModeEnum{"AccessMode", kModeNames};
using ScopeCodec = json::EnumCodec<FolderScope, kScopeEnum>;
using ModeCodec = json::EnumCodec<AccessMode, kModeEnum>;

// Folder paths as written, in the platform's form.
struct FolderCodec {
  static Status read(const json::Document&, const Value& v, std::filesystem::path& out) {
    auto s = json::read_string(v);
    if (!s) return fail(s.error());
    out = files::path_from_text(*s);
    return {};
  }
  static Value write(const std::filesystem::path& p) { return Value(files::path_text(p)); }
};
using RootMapCodec = json::MapCodec<std::filesystem::path, FolderCodec>;

using json::field;
using json::Presence;
using json::Emit;
using json::kRequired;

// Every record of the file may be an array of its values in field order,
// so each table is append only (a new field goes last, `appended`).
constexpr json::Field<FolderGrant> kGrantFields[] = {
    field<&FolderGrant::search>("search", kRequired),
    field<&FolderGrant::read>("read", kRequired),
    field<&FolderGrant::write>("write", kRequired),
};
// In array form the position alone names the field: [true, false, true] grants search and write
// but not read. Swapping two table rows would silently change the rights in stored files.
constexpr json::Record<FolderGrant> kGrant{"FolderGrant", kGrantFields, {.array = json::ArrayForm::complete}};

}  // namespace

// Chosen by the pointer's type; the pointer itself is never read. It must be declared before the
// policy's table, whose folder_grants field names no codec of its own.
static constexpr const json::Record<FolderGrant>& record_table(const FolderGrant*) { return kGrant; }

namespace {

constexpr json::Field<AccessPolicy> kPolicyFields[] = {
    field<&AccessPolicy::mode, ScopeCodec>("mode", kRequired),
    field<&AccessPolicy::roots, RootMapCodec>("roots", kRequired),
    field<&AccessPolicy::network_roots, RootMapCodec>("network_roots", {.emit = Emit::when_set}),
    field<&AccessPolicy::folder_grants>("folder_grants", {.presence = Presence::nullable, .emit = Emit::when_set}),
    field<&AccessPolicy::disks>("disks", {.presence = Presence::nullable, .emit = Emit::when_set}),
    field<&AccessPolicy::search, ModeCodec>("search", kRequired),
    field<&AccessPolicy::read, ModeCodec>("read", kRequired),
    field<&AccessPolicy::write, ModeCodec>("write", kRequired),
};
constexpr json::Record<AccessPolicy> kPolicy{"AccessPolicy", kPolicyFields, {.array = json::ArrayForm::complete}};

}  // namespace

static constexpr const json::Record<AccessPolicy>& record_table(const AccessPolicy*) { return kPolicy; }

namespace {

// Unknown top-level keys are skipped on reading and carried over on writing.
constexpr json::Field<AccessSettings> kSettingsFields[] = {
    field<&AccessSettings::version>("version", kRequired),
    field<&AccessSettings::policy>("policy", kRequired),
    field<&AccessSettings::preserve_legacy_read_only>("preserve_legacy_read_only", {.old_name = "legacy_read_only"}),
};
// Only this record skips unknown keys. The policy and the grants keep the strict default, so a
// right that is not understood is refused and not ignored.
constexpr json::Record<AccessSettings> kSettings{
    "AccessSettings", kSettingsFields, {.array = json::ArrayForm::complete, .unknown = json::UnknownKeys::skip}};

}  // namespace

Result<AccessPolicy> access_policy_from_json(const json::Document& doc, const Value& value) {
  return json::read_fields_as(doc, value, kPolicy);
}

Result<AccessSettings> access_settings_from_json(const json::Document& doc, const Value& value) {
  return json::read_fields_as(doc, value, kSettings);
}

Result<AccessSettings> parse_access_settings(std::string_view text) {
  auto doc = json::parse_document(text);
  if (!doc) return fail(doc.error().message);
  return access_settings_from_json(*doc, doc->root());
}

Value access_policy_to_json(const AccessPolicy& p) { return json::write_fields(kPolicy, p); }

std::string serialize_access_settings(const AccessSettings& s, std::string_view stored) {
  AccessSettings record = s;
  // Set on a copy, whatever the caller's record says: settings read with version 3 are written as
  // 1.
  record.version = 1;  // the one version this writer knows
  Value out = json::write_fields(kSettings, record);
  if (!stored.empty()) {
    // Parsed without exceptions: damaged stored text gives a value that is no object, so nothing
    // is carried over and the write still succeeds. Known keys come from the record alone; a
    // stored "note" at the top level is added as it was.
    Value old = Value::parse(json::strip_leading_boms(stored), nullptr, false);
    if (old.is_object())
      for (const auto& [key, value] : old.items())
        if (!kSettings.knows(key)) out[key] = value;
  }
  return json::pretty(out);
}

}  // namespace qv::stores
