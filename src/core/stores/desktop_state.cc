#include "core/stores/desktop_state.h"

#include "core/stores/atomic_write.h"
#include "core/stores/store_file.h"
#include "core/base/record_table.h"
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
constexpr json::EnumNames kModeEnum{"RemoteApprovalMode", kModeNames};
constexpr json::EnumNames kLanguageEnum{"Language", kLanguageNames};

using ModeCodec = json::EnumCodec<RemoteApprovalMode, kModeEnum>;
using LanguageCodec = json::EnumCodec<Language, kLanguageEnum>;

using json::field;
using json::Field;
using json::Presence;
using json::Emit;
using json::ArrayForm;
constexpr auto kSkip = json::UnknownKeys::skip;

// Every record of the file skips unknown keys and keeps the last of a
// repeated one; each is append only (the array form is positional).
constexpr Field<ProviderSettings> kProviderFields[] = {
    field<&ProviderSettings::kind, TunnelProviderCodec>("kind"),
    field<&ProviderSettings::tunnel_id>("tunnel_id"),
    field<&ProviderSettings::hostname>("hostname"),
    field<&ProviderSettings::https_port>("https_port"),
};
constexpr json::Record<ProviderSettings> kProvider{
    "ProviderSettings", kProviderFields, {.array = ArrayForm::trailing, .unknown = kSkip, .refuse_repeats = false}};

constexpr Field<SavedCloudflareSettings> kSavedFields[] = {
    field<&SavedCloudflareSettings::tunnel_id>("tunnel_id"),
    field<&SavedCloudflareSettings::hostname>("hostname"),
};
constexpr json::Record<SavedCloudflareSettings> kSaved{
    "SavedCloudflareSettings", kSavedFields, {.array = ArrayForm::trailing, .unknown = kSkip, .refuse_repeats = false}};

constexpr Field<DeviceNameUpdate> kUpdateFields[] = {
    field<&DeviceNameUpdate::id>("id", {.presence = Presence::required}),
    field<&DeviceNameUpdate::pending>("pending", {.presence = Presence::required}),
};
constexpr json::Record<DeviceNameUpdate> kUpdate{
    "DeviceNameUpdate", kUpdateFields, {.array = ArrayForm::complete, .unknown = kSkip, .refuse_repeats = false}};

}  // namespace

static constexpr const json::Record<ProviderSettings>& record_table(const ProviderSettings*) { return kProvider; }
static constexpr const json::Record<SavedCloudflareSettings>& record_table(const SavedCloudflareSettings*) {
  return kSaved;
}
static constexpr const json::Record<DeviceNameUpdate>& record_table(const DeviceNameUpdate*) { return kUpdate; }

namespace {

constexpr Field<DesktopState> kFields[] = {
    field<&DesktopState::schema_version>("schema_version"),
    field<&DesktopState::desired_enabled>("desired_enabled"),
    field<&DesktopState::provider>("provider"),
    field<&DesktopState::saved_cloudflare>("saved_cloudflare", {.presence = Presence::nullable, .emit = Emit::when_set}),
    field<&DesktopState::start_minimized>("start_minimized"),
    field<&DesktopState::close_to_tray>("close_to_tray"),
    field<&DesktopState::update_notifications_enabled>("update_notifications_enabled"),
    field<&DesktopState::language, LanguageCodec>("language"),
    field<&DesktopState::device_name>("device_name"),
    field<&DesktopState::device_name_update>("device_name_update", {.presence = Presence::nullable}),
    field<&DesktopState::exec_enabled>("exec_enabled"),
    field<&DesktopState::remote_approval_enabled>("remote_approval_enabled"),
    field<&DesktopState::remote_approval_mode, ModeCodec>("remote_approval_mode"),
    field<&DesktopState::legacy_api_enabled>("legacy_api_enabled"),
    field<&DesktopState::permission_mode>("permission_mode"),
    field<&DesktopState::capabilities>("capabilities"),
    field<&DesktopState::agent_token_ref>("agent_token_ref", {.presence = Presence::nullable}),
};
constexpr json::Record<DesktopState> kRecord{
    "DesktopState", kFields, {.array = ArrayForm::trailing, .unknown = kSkip, .refuse_repeats = false}};

}  // namespace

std::string_view tunnel_provider_name(TunnelProvider p) { return kProviderNames[static_cast<std::size_t>(p)]; }
Status TunnelProviderCodec::read(const json::Document&, const Value& v, TunnelProvider& out) {
  auto r = json::read_enum(v, "TunnelProvider", kProviderReadNames);
  if (!r) return fail(r.error());
  out = *r == 3 ? TunnelProvider::tailscale : static_cast<TunnelProvider>(*r);
  return {};
}

Value TunnelProviderCodec::write(TunnelProvider p) { return Value(tunnel_provider_name(p)); }

Result<ProviderSettings> provider_settings_from_json(const json::Document& doc, const Value& v) {
  return json::read_fields_as(doc, v, kProvider);
}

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
  DesktopState state = default_desktop_state(language);
  if (!json::read_fields(*doc, root, kRecord, state)) return fail(localized_text(kCorrupted));
  if (state.schema_version != 1) return fail(localized_text(kVersion));
  if (!state.capabilities.empty() || state.agent_token_ref || state.permission_mode != kRequestApprovalPermissionMode)
    return fail(localized_text(kReserved));
  out.state = std::move(state);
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
  // Keys in byte order, as the file has always been written.
  return nlohmann::json(json::write_fields(kRecord, s));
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
