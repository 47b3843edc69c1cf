// The console state: the one JSON document the console page shows (GET
// "/approval/api/state", every long-poll answer and most action answers),
// and the remote-approval status record that also feeds the desktop
// snapshot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/stores/desktop_state.h"
#include "core/console/session.h"

namespace qv::console {

struct DeviceView {
  std::string id, label, platform, note;
  std::optional<std::string> icon;
  std::string created_at;
  std::optional<std::string> last_seen_at;
  bool online = false;
};

struct PairingView {
  std::string label, created_at;
  std::int64_t expires_at_ms = 0;
};

struct RemoteApprovalStatus {
  bool enabled = false;
  stores::RemoteApprovalMode mode = stores::RemoteApprovalMode::remote_preferred;
  bool has_pin = false;
  std::optional<std::int64_t> pin_locked_until_ms;
  std::size_t active_clients = 0;
  std::vector<DeviceView> devices;
  std::optional<PairingView> pending_pairing;
};

// Also drops an expired pairing code and an ended PIN lock-out.
RemoteApprovalStatus remote_approval_status(RemoteApprovalRuntime& runtime);

// {"authenticated": false} without a session; the whole state with one.
json::Value build_console_state(const Context& ctx, const std::optional<ConsoleSession>& session);

}  // namespace qv::console
