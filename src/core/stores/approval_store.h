// remote-approval.json: the console PIN and the paired approval devices.
//
// Loading is all or nothing: any refusal (a link on the path, more than
// 131,072 bytes, not UTF-8, not JSON, an unknown or repeated key, a
// missing required key, a version other than 1, more than 16 devices, a
// bad salt, digest, id or device text) gives the empty store, not loaded,
// with an internal reason. A missing file is the empty store, loaded.
// Every object may be an array of its values in field order.
//
// serialize_remote_approval_file is the only writer: keys in field order,
// optional device keys left out when empty, the file deleted when there
// is neither a PIN nor a device. A stored file that does not load is kept
// beside it before it is replaced or deleted.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "platform/error.h"

namespace qv::stores {

inline constexpr std::string_view kRemoteApprovalFileName = "remote-approval.json";
inline constexpr std::size_t kMaxApprovalDevices = 16;
inline constexpr std::uint64_t kRemoteApprovalStoreMaxBytes = 131072;

struct PinRecord {
  std::string salt;        // 32 hexadecimal digits
  std::string hash;        // 64 hexadecimal digits
  std::string updated_at;  // RFC 3339, not interpreted
  std::array<std::uint8_t, 16> salt_bytes{};
  std::array<std::uint8_t, 32> digest{};
  bool operator==(const PinRecord&) const = default;
};

struct RemoteApprovalDeviceRecord {
  std::string id;
  std::string label;
  std::string platform;               // empty: not written
  std::string note;                   // empty: not written
  std::optional<std::string> icon;    // "computer" or "phone"
  std::string session_salt;           // 32 hexadecimal digits
  std::string session_hash;           // 64 hexadecimal digits
  std::string created_at;
  std::optional<std::string> last_seen_at;
  std::array<std::uint8_t, 16> session_salt_bytes{};
  std::array<std::uint8_t, 32> session_digest{};
  bool operator==(const RemoteApprovalDeviceRecord&) const = default;
};

struct RemoteApprovalStore {
  std::optional<PinRecord> pin;
  std::vector<RemoteApprovalDeviceRecord> devices;
  bool operator==(const RemoteApprovalStore&) const = default;
};

struct RemoteApprovalLoad {
  RemoteApprovalStore store;
  bool loaded = false;
  std::string reason;  // why the file was refused; internal
};

// The reader and the checks over a text already read (leading U+FEFF
// dropped here).
Result<RemoteApprovalStore> parse_remote_approval_store(std::string_view text);

// Loads remote-approval.json of the data folder.
RemoteApprovalLoad load_remote_approval_store(const std::filesystem::path& data_dir);
// The same for a file named directly.
RemoteApprovalLoad load_remote_approval_file(const std::filesystem::path& path);

std::string remote_approval_store_text(const std::optional<PinRecord>& pin,
                                       std::span<const RemoteApprovalDeviceRecord> devices);

// Writes (or, with neither PIN nor devices, deletes) the file at `path`.
// A path through a link is refused with the guard's text; nothing is
// written then.
std::expected<void, platform::SysError> serialize_remote_approval_file(
    const std::filesystem::path& path, const std::optional<PinRecord>& pin,
    std::span<const RemoteApprovalDeviceRecord> devices);

}  // namespace qv::stores
