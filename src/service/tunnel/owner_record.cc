/*
 * Turns an Owner into one JSON text and back, and keeps that text as a file in the data directory.
 * Both directions go through the same kRecord table, so a field added there is written and read
 * alike. Reading passes through three steps, file, JSON parse and table, and a failure in any of
 * them reaches the caller as an error. A null mapping marks a rule that was announced but not
 * confirmed, and restore_tunnel_ownership relies on that mark to leave such a rule unclaimed.
 */
#include "service/tunnel/owner_record.h"

#include "core/stores/atomic_write.h"
#include "core/base/language.h"
#include "core/base/record_table.h"
#include "platform/fs.h"

namespace qv::service::tunnel {

namespace {

constexpr Message kSaveFailed{{
    "无法保存隧道归属记录；已拒绝更改入口",
    "Could not save the tunnel ownership record; changing the entry was refused",
    "トンネルの所有記録を保存できませんでした。エントリーの変更は拒否されました",
    "터널 소유 기록을 저장하지 못했습니다. 항목 변경을 거부했습니다",
}};
constexpr Message kRemoveFailed{{
    "入口已停止，但清理归属记录失败",
    "The entry was stopped, but cleaning up the ownership record failed",
    "エントリーは停止しましたが、所有記録を削除できませんでした",
    "항목은 중지했지만 소유 기록을 정리하지 못했습니다",
}};

// The rule's entry as any JSON value; the record keeps it as given.
struct MappingCodec {
  // Succeeds for any JSON value, null included, so the shape of a mapping is not checked when a
  // record is read.
  static Status read(const json::Document&, const json::Value& v, nlohmann::json& out) {
    out = nlohmann::json(v);
    return {};
  }
  static json::Value write(const nlohmann::json& m) { return json::Value(m); }
};

using json::field;
using json::kRequired;

// Append only: the array form is positional; `mapping` came after files
// of three values were written.
constexpr json::Field<Owner> kFields[] = {
    field<&Owner::port>("port", kRequired),
    field<&Owner::provider, stores::TunnelProviderCodec>("provider", kRequired),
    field<&Owner::https_port>("https_port", kRequired),
    field<&Owner::mapping, MappingCodec>("mapping", {.appended = true}),
};
constexpr json::Record<Owner> kRecord{
    "Owner", kFields, {.array = json::ArrayForm::complete, .unknown = json::UnknownKeys::skip}};

}  // namespace

std::string tunnel_owner_record_text(const Owner& owner) {
  // The copy leaves the caller's Owner untouched: a port of 0 stays 0 there while the file says
  // 443.
  Owner record = owner;
  if (record.https_port == 0) record.https_port = 443;
  return json::write_fields(kRecord, record).dump();
}

Status write_tunnel_owner_record(const std::filesystem::path& data_dir, std::uint16_t https_port,
                                 stores::TunnelProvider provider, std::uint16_t local_port,
                                 const std::optional<nlohmann::json>& mapping) {
  // An absent mapping becomes JSON null here, which is the form written before a rule is created.
  Owner owner{local_port, provider, https_port, mapping.value_or(nullptr)};
  if (!stores::write_file_atomic(data_dir / kTunnelOwnerFileName, tunnel_owner_record_text(owner)))
    return fail(localized_text(kSaveFailed));
  return {};
}

Status remove_tunnel_owner_record(const std::filesystem::path& data_dir) {
  auto r = platform::remove_file(data_dir / kTunnelOwnerFileName);
  // Tolerating a missing file lets removal be repeated, or run when no record was ever written.
  if (!r && !platform::is_not_found(r.error())) return fail(localized_text(kRemoveFailed));
  return {};
}

Result<Owner> parse_tunnel_owner_record(std::string_view text) {
  auto doc = json::parse_document(text);
  if (!doc) return fail(doc.error().message);
  return json::read_fields_as(*doc, doc->root(), kRecord);
}

std::expected<std::optional<Owner>, stores::StoreError> read_tunnel_owner_record(
    const std::filesystem::path& data_dir) {
  auto text = stores::read_store_text(data_dir / kTunnelOwnerFileName);
  if (!text) {
    // An empty optional means "nothing recorded"; an unreadable or malformed file must stay an
    // error, or the two would look alike to the caller.
    if (text.error().not_found()) return std::optional<Owner>{};
    return std::unexpected(text.error());
  }
  auto owner = parse_tunnel_owner_record(*text);
  if (!owner) return std::unexpected(stores::StoreError::invalid_data(owner.error()));
  return std::optional<Owner>(std::move(*owner));
}

void restore_tunnel_ownership(service::ServiceRuntime& rt, const std::optional<Owner>& owner) {
  // A named Cloudflare tunnel is owned through its child process, so a record can't restore it.
  if (!owner || owner->mapping.is_null() || owner->provider == stores::TunnelProvider::cloudflare_named) return;
  // The mapping is kept as recorded because a later start compares it for equality with the rule
  // it finds on the node.
  rt.tunnel_ownership = service::TunnelOwnership::recorded(owner->mapping);
  rt.active_provider.kind = owner->provider;
  rt.active_provider.https_port = owner->https_port;
  rt.served_port = owner->port;
}

}  // namespace qv::service::tunnel
