/*
 * Loads, checks and saves the approval PIN and the devices that go with it. Loading ends in one of
 * three ways: a missing file gives an empty store that counts as loaded, a refused file gives
 * `loaded` false with a reason, and a good one gives the store with its hex fields decoded to
 * bytes. Saving uses that result to decide whether the old file must be copied aside first. It
 * then either replaces the file or, when there is nothing to store, removes it.
 */
#include "core/stores/approval_store.h"

#include <set>

#include "core/stores/atomic_write.h"
#include "core/stores/credential_file.h"
#include "core/stores/store_file.h"
#include "core/files/guard.h"
#include "core/stores/device_fields.h"
#include "core/base/encoding.h"
#include "core/base/record_table.h"
#include "core/base/strict_json.h"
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
constexpr json::Field<PinRecord> kPinFields[] = {
    field<&PinRecord::salt>("salt", kRequired),
    field<&PinRecord::hash>("hash", kRequired),
    field<&PinRecord::updated_at>("updated_at", kRequired),
};
constexpr json::Record<PinRecord> kPin{"PinRecord", kPinFields, {.array = json::ArrayForm::complete}};

using Device = RemoteApprovalDeviceRecord;
// session_salt_bytes and session_digest are not listed, so the reader never sets them and the
// writer never emits them; check_store derives them from the two hex fields.
constexpr json::Field<Device> kDeviceFields[] = {
    field<&Device::id>("id", kRequired),
    field<&Device::label>("label", kRequired),
    field<&Device::platform>("platform", {.presence = Presence::nullable, .emit = Emit::when_set}),
    field<&Device::note>("note", {.presence = Presence::nullable, .emit = Emit::when_set}),
    field<&Device::icon>("icon", kWhenSet),
    field<&Device::session_salt>("session_salt", kRequired),
    field<&Device::session_hash>("session_hash", kRequired),
    field<&Device::created_at>("created_at", kRequired),
    field<&Device::last_seen_at>("last_seen_at", kWhenSet),
};
constexpr json::Record<Device> kDevice{
    "RemoteApprovalDeviceRecord", kDeviceFields, {.array = json::ArrayForm::complete}};

}  // namespace

// These overloads are chosen by the pointer's type, and the pointer itself is unused. They sit
// between the two unnamed namespaces so that argument-dependent lookup in qv::stores can find
// them.
static constexpr const json::Record<PinRecord>& record_table(const PinRecord*) { return kPin; }
static constexpr const json::Record<RemoteApprovalDeviceRecord>& record_table(const RemoteApprovalDeviceRecord*) {
  return kDevice;
}

namespace {

// The file: the one version it knows, the PIN and the devices.
struct StoreFile {
  std::uint32_t version = 1;
  std::optional<PinRecord> pin;
  std::vector<RemoteApprovalDeviceRecord> devices;
};
constexpr json::Field<StoreFile> kStoreFields[] = {
    field<&StoreFile::version>("version", kRequired),
    field<&StoreFile::pin>("pin", {.presence = Presence::nullable, .emit = Emit::when_set}),
    field<&StoreFile::devices>("devices", kRequired),
};
constexpr json::Record<StoreFile> kStore{"RemoteApprovalStore", kStoreFields, {.array = json::ArrayForm::complete}};

// Decodes exactly N bytes: for N = 16 the text must have 32 digits. The length test comes first
// because std::copy would otherwise write past `out` on longer text or leave its tail unset on
// shorter text. On failure `out` is unchanged.
template <std::size_t N>
bool decode_hex(std::string_view text, std::array<std::uint8_t, N>& out) {
  if (text.size() != 2 * N) return false;
  auto bytes = hex_decode(text);
  if (!bytes) return false;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return true;
}

// Checks and also completes the store, which is why it takes a mutable reference: the decoded PIN
// and session bytes are written into the records as it goes. After a failure some records may be
// decoded and others not, so the store must then be discarded.
Status check_store(RemoteApprovalStore& s) {
  if (s.devices.size() > kMaxApprovalDevices) return fail("too many remote approval devices");
  if (s.pin) {
    if (!decode_hex(s.pin->salt, s.pin->salt_bytes)) return fail("invalid pin salt");
    if (!decode_hex(s.pin->hash, s.pin->digest)) return fail("invalid pin hash");
  }
  std::set<std::string_view> ids;
  for (RemoteApprovalDeviceRecord& d : s.devices) {
    // The insert comes last in the chain, so only an id that is not blank and has at most 64 bytes
    // enters the set. The set holds views into `s.devices`, which is not resized during the loop.
    if (trim_white_space(d.id).empty() || d.id.size() > 64 || !ids.insert(d.id).second)
      return fail("invalid or duplicate device id");
    for (const std::string* text : {&d.label, &d.platform, &d.note})
      if (auto ok = validate_device_label(*text); !ok) return fail(ok.error());
    // An absent icon is accepted. For a present one only the success of the normalization is
    // tested; the returned value is not used.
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
  auto file = json::read_fields_as(*doc, doc->root(), kStore);
  if (!file) return fail(file.error());
  // Tested before check_store, so a file of another version that the reader accepts is reported as
  // such and not as a bad hash or device.
  if (file->version != 1) return fail("unsupported remote approval store version");
  RemoteApprovalStore s{std::move(file->pin), std::move(file->devices)};
  if (auto ok = check_store(s); !ok) return fail(ok.error());
  return s;
}

RemoteApprovalLoad load_remote_approval_store(const fs::path& data_dir) {
  return load_remote_approval_file(data_dir / kRemoteApprovalFileName);
}

RemoteApprovalLoad load_remote_approval_file(const fs::path& path) {
  auto refuse = [](std::string reason) { return RemoteApprovalLoad{{}, false, std::move(reason)}; };
  // No file means nothing has been set up yet, which is a valid empty store. Any other metadata
  // error is a refusal, so an inaccessible file is not mistaken for an empty one.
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
  const StoreFile file{1, pin, std::vector<RemoteApprovalDeviceRecord>(devices.begin(), devices.end())};
  return json::pretty(json::write_fields(kStore, file));
}

std::expected<void, platform::SysError> serialize_remote_approval_file(
    const fs::path& path, const std::optional<PinRecord>& pin, std::span<const RemoteApprovalDeviceRecord> devices) {
  // Refusals that do not come from a system call carry code 0, so callers have to go by the
  // message.
  if (auto ok = files::ensure_no_reparse_points(path); !ok) return std::unexpected(platform::SysError{0, files::path_refusal_string(ok.error())});
  // A missing file counts as loaded and needs no copy. This step must precede both the removal and
  // the replacement below, since either would destroy the refused content; if the copy fails, the
  // file is left alone.
  if (!load_remote_approval_file(path).loaded) {
    if (auto kept = keep_refused_copy(path); !kept) return std::unexpected(platform::SysError{0, kept.error()});
  }
  // No PIN and no devices is stored as no file at all, which the loader reads back as the same
  // empty store. A file that is already gone counts as success. A PIN without devices, or devices
  // without a PIN, is still written.
  if (!pin && devices.empty()) {
    if (auto r = platform::remove_file(path); !r && !platform::is_not_found(r.error())) return r;
    return {};
  }
  return write_file_atomic(path, remote_approval_store_text(pin, devices));
}

}  // namespace qv::stores
