#include "core/stores/approval_store.h"

#include <set>

#include "core/stores/atomic_write.h"
#include "core/stores/credential_file.h"
#include "core/stores/store_file.h"
#include "core/files/guard.h"
#include "core/stores/device_fields.h"
#include "core/base/encoding.h"
#include "core/base/strict_json.h"
#include "core/base/text.h"
#include "platform/fs.h"

namespace qv::stores {

namespace fs = std::filesystem;
using json::Value;

namespace {

constexpr std::string_view kStoreFields[] = {"version", "pin", "devices"};
constexpr std::string_view kPinFields[] = {"salt", "hash", "updated_at"};
constexpr std::string_view kDeviceFields[] = {"id",           "label",        "platform",   "note",        "icon",
                                              "session_salt", "session_hash", "created_at", "last_seen_at"};

constexpr json::RecordShape kStoreShape{"RemoteApprovalStore", kStoreFields, json::UnknownKeys::refuse, true, 3};
constexpr json::RecordShape kPinShape{"PinRecord", kPinFields, json::UnknownKeys::refuse, true, 3};
constexpr json::RecordShape kDeviceShape{"RemoteApprovalDeviceRecord", kDeviceFields, json::UnknownKeys::refuse,
                                         true, 9};

template <std::size_t N>
bool decode_hex(std::string_view text, std::array<std::uint8_t, N>& out) {
  if (text.size() != 2 * N) return false;
  auto bytes = hex_decode(text);
  if (!bytes) return false;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return true;
}

Result<PinRecord> read_pin(const json::Document& doc, const Value& v) {
  auto f = json::read_record(doc, v, kPinShape);
  if (!f) return fail(f.error());
  PinRecord p;
  std::string* const out[] = {&p.salt, &p.hash, &p.updated_at};
  if (auto ok = json::read_required(*f, kPinFields, out); !ok) return fail(ok.error());
  return p;
}

Result<RemoteApprovalDeviceRecord> read_device(const json::Document& doc, const Value& v) {
  auto fields = json::read_record(doc, v, kDeviceShape);
  if (!fields) return fail(fields.error());
  const json::RecordFields& f = *fields;
  RemoteApprovalDeviceRecord d;
  std::pair<std::size_t, std::string*> required[] = {
      {0, &d.id}, {1, &d.label}, {5, &d.session_salt}, {6, &d.session_hash}, {7, &d.created_at}};
  for (auto [i, out] : required) {
    auto s = json::required_string(f[i], kDeviceFields[i]);
    if (!s) return fail(s.error());
    *out = std::move(*s);
  }
  for (auto [i, out] : {std::pair<std::size_t, std::string*>{2, &d.platform}, {3, &d.note}}) {
    auto s = json::optional_string(f[i]);
    if (!s) return fail(s.error());
    *out = s->value_or("");
  }
  auto icon = json::optional_string(f[4]);
  if (!icon) return fail(icon.error());
  d.icon = std::move(*icon);
  auto seen = json::optional_string(f[8]);
  if (!seen) return fail(seen.error());
  d.last_seen_at = std::move(*seen);
  return d;
}

Status check_store(RemoteApprovalStore& s) {
  if (s.devices.size() > kMaxApprovalDevices) return fail("too many remote approval devices");
  if (s.pin) {
    if (!decode_hex(s.pin->salt, s.pin->salt_bytes)) return fail("invalid pin salt");
    if (!decode_hex(s.pin->hash, s.pin->digest)) return fail("invalid pin hash");
  }
  std::set<std::string_view> ids;
  for (RemoteApprovalDeviceRecord& d : s.devices) {
    if (trim_white_space(d.id).empty() || d.id.size() > 64 || !ids.insert(d.id).second)
      return fail("invalid or duplicate device id");
    for (const std::string* text : {&d.label, &d.platform, &d.note})
      if (auto ok = validate_device_label(*text); !ok) return fail(ok.error());
    if (d.icon)
      if (auto ok = normalize_device_icon(*d.icon); !ok) return fail(ok.error());
    if (!decode_hex(d.session_salt, d.session_salt_bytes)) return fail("invalid session salt");
    if (!decode_hex(d.session_hash, d.session_digest)) return fail("invalid session hash");
  }
  return {};
}

}  // namespace

Result<RemoteApprovalStore> parse_remote_approval_store(std::string_view text) {
  auto doc = json::parse_document(text);
  if (!doc) return fail(doc.error().message);
  auto fields = json::read_record(*doc, doc->root(), kStoreShape);
  if (!fields) return fail(fields.error());
  const json::RecordFields& f = *fields;
  if (!f[0]) return fail(json::missing_field("version"));
  if (!f[2]) return fail(json::missing_field("devices"));
  auto version = json::read_uint<std::uint32_t>(*f[0]);
  if (!version) return fail(version.error());
  RemoteApprovalStore s;
  if (!json::is_absent(f[1])) {
    auto pin = read_pin(*doc, *f[1]);
    if (!pin) return fail(pin.error());
    s.pin = std::move(*pin);
  }
  if (!f[2]->is_array()) return fail(json::invalid_type(*f[2], "a sequence"));
  for (const Value& item : *f[2]) {
    auto d = read_device(*doc, item);
    if (!d) return fail(d.error());
    s.devices.push_back(std::move(*d));
  }
  if (*version != 1) return fail("unsupported remote approval store version");
  if (auto ok = check_store(s); !ok) return fail(ok.error());
  return s;
}

RemoteApprovalLoad load_remote_approval_store(const fs::path& data_dir) {
  return load_remote_approval_file(data_dir / kRemoteApprovalFileName);
}

RemoteApprovalLoad load_remote_approval_file(const fs::path& path) {
  auto refuse = [](std::string reason) { return RemoteApprovalLoad{{}, false, std::move(reason)}; };
  if (auto meta = platform::symlink_metadata(path); !meta) {
    if (platform::is_not_found(meta.error())) return RemoteApprovalLoad{{}, true, {}};
    return refuse(meta.error().message());
  }
  if (auto ok = files::ensure_no_reparse_points(path); !ok) return refuse(files::path_refusal_string(ok.error()));
  auto bytes = read_credential_file(path, kRemoteApprovalStoreMaxBytes);
  if (!bytes) return refuse(bytes.error().message);
  if (!is_valid_utf8(*bytes)) return refuse("invalid store utf8");
  auto store = parse_remote_approval_store(*bytes);
  if (!store) return refuse(store.error());
  return RemoteApprovalLoad{std::move(*store), true, {}};
}

std::string remote_approval_store_text(const std::optional<PinRecord>& pin,
                                       std::span<const RemoteApprovalDeviceRecord> devices) {
  Value out = Value::object();
  out["version"] = 1;
  if (pin) out["pin"] = Value{{"salt", pin->salt}, {"hash", pin->hash}, {"updated_at", pin->updated_at}};
  Value list = Value::array();
  for (const RemoteApprovalDeviceRecord& d : devices) {
    Value r = Value::object();
    r["id"] = d.id;
    r["label"] = d.label;
    if (!d.platform.empty()) r["platform"] = d.platform;
    if (!d.note.empty()) r["note"] = d.note;
    if (d.icon) r["icon"] = *d.icon;
    r["session_salt"] = d.session_salt;
    r["session_hash"] = d.session_hash;
    r["created_at"] = d.created_at;
    if (d.last_seen_at) r["last_seen_at"] = *d.last_seen_at;
    list.push_back(std::move(r));
  }
  out["devices"] = std::move(list);
  return json::pretty(out);
}

std::expected<void, platform::SysError> serialize_remote_approval_file(
    const fs::path& path, const std::optional<PinRecord>& pin, std::span<const RemoteApprovalDeviceRecord> devices) {
  if (auto ok = files::ensure_no_reparse_points(path); !ok) return std::unexpected(platform::SysError{0, files::path_refusal_string(ok.error())});
  if (!load_remote_approval_file(path).loaded) {
    if (auto kept = keep_refused_copy(path); !kept) return std::unexpected(platform::SysError{0, kept.error()});
  }
  if (!pin && devices.empty()) {
    if (auto r = platform::remove_file(path); !r && !platform::is_not_found(r.error())) return r;
    return {};
  }
  return write_file_atomic(path, remote_approval_store_text(pin, devices));
}

}  // namespace qv::stores
