#include "core/stores/desktop_state.h"

#include "core/stores/atomic_write.h"
#include "core/stores/store_file.h"
#include "core/base/strict_json.h"

namespace qv::stores {

namespace fs = std::filesystem;
using json::Value;

namespace {

constexpr Message kReadFailed{{"无法读取桌面状态", "Could not read the desktop state",
                               "デスクトップの状態を読み取れませんでした", "데스크톱 상태를 읽을 수 없습니다"}};
constexpr Message kCorrupted{{"桌面状态已损坏，请先修复或恢复配置",
                              "The desktop state is corrupted; repair or restore the configuration first",
                              "デスクトップの状態が破損しています。先に設定を修復または復元してください",
                              "데스크톱 상태가 손상되었습니다. 먼저 구성을 복구하거나 복원하세요"}};
constexpr Message kVersion{{"不支持该桌面状态版本", "The desktop state version is not supported",
                            "このデスクトップ状態のバージョンはサポートされていません",
                            "지원되지 않는 데스크톱 상태 버전입니다"}};
constexpr Message kReserved{{"Agent 能力尚未启用，无法通过配置授予权限",
                             "Agent capabilities are not enabled yet; permissions cannot be granted through configuration",
                             "エージェント機能はまだ有効になっていません。設定で権限を付与することはできません",
                             "에이전트 기능이 아직 활성화되지 않았습니다. 구성으로 권한을 부여할 수 없습니다"}};
constexpr Message kSaveFailed{{"保存桌面状态失败", "Failed to save the desktop state",
                               "デスクトップの状態を保存できませんでした", "데스크톱 상태를 저장하지 못했습니다"}};

constexpr std::string_view kProviderNames[] = {"tailscale", "tailscale_serve", "cloudflare_named"};
// The reader also takes the retired quick-tunnel kind, as Funnel.
constexpr std::string_view kProviderReadNames[] = {"tailscale", "tailscale_serve", "cloudflare_named",
                                                   "cloudflare_quick"};
constexpr std::string_view kModeNames[] = {"remote_preferred", "remote_only", "both"};
constexpr std::string_view kLanguageNames[] = {"zh-CN", "en", "ja", "ko"};

constexpr std::string_view kFields[] = {
    "schema_version",   "desired_enabled",         "provider",           "saved_cloudflare",
    "start_minimized",  "close_to_tray",           "update_notifications_enabled",
    "language",         "device_name",             "device_name_update", "exec_enabled",
    "remote_approval_enabled", "remote_approval_mode", "legacy_api_enabled", "permission_mode",
    "capabilities",     "agent_token_ref"};
constexpr std::string_view kProviderFields[] = {"kind", "tunnel_id", "hostname", "https_port"};
constexpr std::string_view kSavedFields[] = {"tunnel_id", "hostname"};
constexpr std::string_view kUpdateFields[] = {"id", "pending"};

constexpr json::RecordShape shape(std::string_view name, std::span<const std::string_view> fields,
                                  std::size_t min_array_len) {
  return json::RecordShape{name, fields, json::UnknownKeys::skip, true, min_array_len, false};
}

// Each reader leaves the field's default when the value is absent.
Status read_into(bool& out, const Value* v) {
  if (!v) return {};
  auto r = json::read_bool(*v);
  if (!r) return fail(r.error());
  out = *r;
  return {};
}

Status read_into(std::string& out, const Value* v) {
  if (!v) return {};
  auto r = json::read_string(*v);
  if (!r) return fail(r.error());
  out = std::move(*r);
  return {};
}

Result<ProviderSettings> read_provider(const json::Document& doc, const Value& v) {
  auto f = json::read_record(doc, v, shape("ProviderSettings", kProviderFields, 0));
  if (!f) return fail(f.error());
  ProviderSettings p;
  if (const Value* k = (*f)[0]) {
    auto r = json::read_enum(*k, "TunnelProvider", kProviderReadNames);
    if (!r) return fail(r.error());
    p.kind = *r == 3 ? TunnelProvider::tailscale : static_cast<TunnelProvider>(*r);
  }
  if (auto r = read_into(p.tunnel_id, (*f)[1]); !r) return fail(r.error());
  if (auto r = read_into(p.hostname, (*f)[2]); !r) return fail(r.error());
  if (const Value* port = (*f)[3]) {
    auto r = json::read_uint<std::uint16_t>(*port);
    if (!r) return fail(r.error());
    p.https_port = *r;
  }
  return p;
}

Result<SavedCloudflareSettings> read_saved(const json::Document& doc, const Value& v) {
  auto f = json::read_record(doc, v, shape("SavedCloudflareSettings", kSavedFields, 0));
  if (!f) return fail(f.error());
  SavedCloudflareSettings s;
  if (auto r = read_into(s.tunnel_id, (*f)[0]); !r) return fail(r.error());
  if (auto r = read_into(s.hostname, (*f)[1]); !r) return fail(r.error());
  return s;
}

Result<DeviceNameUpdate> read_update(const json::Document& doc, const Value& v) {
  auto f = json::read_record(doc, v, shape("DeviceNameUpdate", kUpdateFields, 2));
  if (!f) return fail(f.error());
  if (!(*f)[0]) return fail(json::missing_field("id"));
  if (!(*f)[1]) return fail(json::missing_field("pending"));
  DeviceNameUpdate u;
  if (auto r = read_into(u.id, (*f)[0]); !r) return fail(r.error());
  if (auto r = read_into(u.pending, (*f)[1]); !r) return fail(r.error());
  return u;
}

// The conversion of step 6; any error is the "corrupted" message.
Result<DesktopState> read_record(const json::Document& doc, const Value& v, Language language) {
  auto fields = json::read_record(doc, v, shape("DesktopState", kFields, 0));
  if (!fields) return fail(fields.error());
  const json::RecordFields& f = *fields;
  DesktopState s = default_desktop_state(language);
  if (f[0]) {
    auto r = json::read_uint<std::uint32_t>(*f[0]);
    if (!r) return fail(r.error());
    s.schema_version = *r;
  }
  if (auto r = read_into(s.desired_enabled, f[1]); !r) return fail(r.error());
  if (f[2]) {
    auto r = read_provider(doc, *f[2]);
    if (!r) return fail(r.error());
    s.provider = std::move(*r);
  }
  if (!json::is_absent(f[3])) {
    auto r = read_saved(doc, *f[3]);
    if (!r) return fail(r.error());
    s.saved_cloudflare = std::move(*r);
  }
  if (auto r = read_into(s.start_minimized, f[4]); !r) return fail(r.error());
  if (auto r = read_into(s.close_to_tray, f[5]); !r) return fail(r.error());
  if (auto r = read_into(s.update_notifications_enabled, f[6]); !r) return fail(r.error());
  if (f[7]) {
    auto r = json::read_enum(*f[7], "Language", kLanguageNames);
    if (!r) return fail(r.error());
    s.language = static_cast<Language>(*r);
  }
  if (auto r = read_into(s.device_name, f[8]); !r) return fail(r.error());
  if (!json::is_absent(f[9])) {
    auto r = read_update(doc, *f[9]);
    if (!r) return fail(r.error());
    s.device_name_update = std::move(*r);
  }
  if (auto r = read_into(s.exec_enabled, f[10]); !r) return fail(r.error());
  if (auto r = read_into(s.remote_approval_enabled, f[11]); !r) return fail(r.error());
  if (f[12]) {
    auto r = json::read_enum(*f[12], "RemoteApprovalMode", kModeNames);
    if (!r) return fail(r.error());
    s.remote_approval_mode = static_cast<RemoteApprovalMode>(*r);
  }
  if (auto r = read_into(s.legacy_api_enabled, f[13]); !r) return fail(r.error());
  if (auto r = read_into(s.permission_mode, f[14]); !r) return fail(r.error());
  if (f[15]) {
    auto r = json::read_string_list(*f[15]);
    if (!r) return fail(r.error());
    s.capabilities = std::move(*r);
  }
  if (!json::is_absent(f[16])) {
    auto r = json::read_string(*f[16]);
    if (!r) return fail(r.error());
    s.agent_token_ref = std::move(*r);
  }
  return s;
}

}  // namespace

std::string_view tunnel_provider_name(TunnelProvider p) { return kProviderNames[static_cast<std::size_t>(p)]; }
std::string_view remote_approval_mode_name(RemoteApprovalMode m) { return kModeNames[static_cast<std::size_t>(m)]; }

DesktopState default_desktop_state(Language language) {
  DesktopState s;
  s.language = language;
  return s;
}

Result<DesktopStateRead> parse_desktop_state(std::string_view text, Language language) {
  auto doc = json::parse_document(text);
  if (!doc) return fail(localized_text(kCorrupted));
  const Value& root = doc->root();
  DesktopStateRead out;
  out.has_legacy_api_key = root.is_object() && root.contains("legacy_api_enabled");
  auto state = read_record(*doc, root, language);
  if (!state) return fail(localized_text(kCorrupted));
  if (state->schema_version != 1) return fail(localized_text(kVersion));
  if (!state->capabilities.empty() || state->agent_token_ref ||
      state->permission_mode != kRequestApprovalPermissionMode)
    return fail(localized_text(kReserved));
  out.state = std::move(*state);
  return out;
}

Result<DesktopStateRead> read_desktop_state(const fs::path& data_dir) {
  auto text = read_store_text(data_dir / kDesktopStateFileName);
  if (!text) {
    if (text.error().not_found()) return DesktopStateRead{default_desktop_state(detect_ui_language()), false};
    return fail(localized_text(kReadFailed));
  }
  return parse_desktop_state(*text, detect_ui_language());
}

nlohmann::json desktop_state_to_json(const DesktopState& s) {
  using nlohmann::json;
  json out = json::object();
  out["schema_version"] = s.schema_version;
  out["desired_enabled"] = s.desired_enabled;
  out["provider"] = {{"kind", tunnel_provider_name(s.provider.kind)},
                     {"tunnel_id", s.provider.tunnel_id},
                     {"hostname", s.provider.hostname},
                     {"https_port", s.provider.https_port}};
  if (s.saved_cloudflare)
    out["saved_cloudflare"] = {{"tunnel_id", s.saved_cloudflare->tunnel_id},
                               {"hostname", s.saved_cloudflare->hostname}};
  out["start_minimized"] = s.start_minimized;
  out["close_to_tray"] = s.close_to_tray;
  out["update_notifications_enabled"] = s.update_notifications_enabled;
  out["language"] = language_json(s.language);
  out["device_name"] = s.device_name;
  out["device_name_update"] =
      s.device_name_update ? json{{"id", s.device_name_update->id}, {"pending", s.device_name_update->pending}}
                           : json(nullptr);
  out["exec_enabled"] = s.exec_enabled;
  out["remote_approval_enabled"] = s.remote_approval_enabled;
  out["remote_approval_mode"] = remote_approval_mode_name(s.remote_approval_mode);
  out["legacy_api_enabled"] = s.legacy_api_enabled;
  out["permission_mode"] = s.permission_mode;
  out["capabilities"] = s.capabilities;
  out["agent_token_ref"] = s.agent_token_ref ? json(*s.agent_token_ref) : json(nullptr);
  return out;
}

Status save_desktop_state(const fs::path& data_dir, const DesktopState& state) {
  const fs::path path = data_dir / kDesktopStateFileName;
  nlohmann::json base = nlohmann::json::object();
  auto text = read_store_text(path);
  if (text || !text.error().not_found()) {
    bool usable = false;
    if (text) {
      // Leading byte-order marks are dropped here as the reader drops
      // them, so that the keys of such a file survive the merge.
      nlohmann::json stored = nlohmann::json::parse(json::strip_leading_boms(*text), nullptr, false);
      if (stored.is_object()) {
        base = std::move(stored);
        usable = parse_desktop_state(*text, state.language).has_value();
      }
    }
    if (!usable && !keep_refused_copy(path))
      return fail(localized_text(kSaveFailed));
  }
  const nlohmann::json record = desktop_state_to_json(state);
  for (const auto& [key, value] : record.items()) base[key] = value;
  if (!write_file_atomic(path, json::pretty(base))) return fail(localized_text(kSaveFailed));
  return {};
}

}  // namespace qv::stores
