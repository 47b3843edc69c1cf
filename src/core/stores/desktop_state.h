// The record of the user's desktop choices and of the state the
// connection should be in, kept in desktop-state.json in the data folder.
//
// Reading (read_desktop_state): a missing file gives the default record;
// leading U+FEFF characters are dropped; an object's unknown keys are
// ignored, a repeated key keeps its last value, missing keys take their
// defaults; an array of the values in field order is accepted too. The
// fields are the table `kFields` in desktop_state.cc.
// Only schema 1 is read, and the three reserved fields must hold their
// defaults. Refusals are localized messages.
//
// Writing (save_desktop_state): the record's keys are merged into the
// object already stored, so keys the record does not know survive; keys
// at every level in byte order, two-space indent, no final newline. A
// stored file the reader refuses is kept beside it first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/language.h"
#include "core/base/result.h"
#include "core/base/strict_json.h"

namespace qv::stores {

inline constexpr std::string_view kDesktopStateFileName = "desktop-state.json";

enum class TunnelProvider : std::uint8_t { tailscale = 0, tailscale_serve = 1, cloudflare_named = 2 };
// "tailscale", "tailscale_serve", "cloudflare_named".
std::string_view tunnel_provider_name(TunnelProvider p);

// The provider word of the stored records (json::field's codec): the
// retired "cloudflare_quick" still reads, as Funnel, and is never written.
struct TunnelProviderCodec {
  static Status read(const json::Document& doc, const json::Value& v, TunnelProvider& out);
  static json::Value write(TunnelProvider p);
};

enum class RemoteApprovalMode : std::uint8_t { remote_preferred = 0, remote_only = 1, both = 2 };
// "remote_preferred", "remote_only", "both".
std::string_view remote_approval_mode_name(RemoteApprovalMode m);

struct ProviderSettings {
  TunnelProvider kind = TunnelProvider::tailscale;
  std::string tunnel_id;
  std::string hostname;
  std::uint16_t https_port = 443;
  bool operator==(const ProviderSettings&) const = default;
};

// The settings as desktop-state.json holds them (its `provider` record):
// an object (unknown keys skipped, the last of a repeated key kept) or an
// array of up to four values (kind, tunnel_id, hostname, https_port). The
// window's `provider` argument is read this way too.
Result<ProviderSettings> provider_settings_from_json(const json::Document& doc, const json::Value& v);

struct SavedCloudflareSettings {
  std::string tunnel_id;
  std::string hostname;
  bool operator==(const SavedCloudflareSettings&) const = default;
};

struct DeviceNameUpdate {
  std::string id;  // 43-character random token
  bool pending = true;
  bool operator==(const DeviceNameUpdate&) const = default;
};

inline constexpr std::string_view kRequestApprovalPermissionMode = "request_approval";

struct DesktopState {
  std::uint32_t schema_version = 1;
  bool desired_enabled = false;
  ProviderSettings provider;
  std::optional<SavedCloudflareSettings> saved_cloudflare;
  bool start_minimized = false;
  bool close_to_tray = true;
  bool update_notifications_enabled = true;
  Language language = Language::en;
  std::string device_name;
  std::optional<DeviceNameUpdate> device_name_update;
  bool exec_enabled = false;
  bool remote_approval_enabled = false;
  RemoteApprovalMode remote_approval_mode = RemoteApprovalMode::remote_preferred;
  bool legacy_api_enabled = false;
  // Reserved: the reader refuses a record in which these differ.
  std::string permission_mode = std::string(kRequestApprovalPermissionMode);
  std::vector<std::string> capabilities;
  std::optional<std::string> agent_token_ref;

  bool operator==(const DesktopState&) const = default;
};

// The default record with the given language (the detected one at run time).
DesktopState default_desktop_state(Language language);

struct DesktopStateRead {
  DesktopState state;
  bool has_legacy_api_key = false;  // the stored object held `legacy_api_enabled`
};

// Reads desktop-state.json of the data folder; defaults take the language
// of detect_ui_language().
Result<DesktopStateRead> read_desktop_state(const std::filesystem::path& data_dir);
// The same rules over a text already read (defaults with `language`).
Result<DesktopStateRead> parse_desktop_state(std::string_view text, Language language);

// The record's keys (saved_cloudflare only when present).
nlohmann::json desktop_state_to_json(const DesktopState& state);

// Writes the record; "Failed to save the desktop state" on failure, with
// the file as it was.
Status save_desktop_state(const std::filesystem::path& data_dir, const DesktopState& state);

}  // namespace qv::stores
