// The desktop's operations on remote approval: the one-time pairing code,
// a device's note and icon, unbinding devices, and the console PIN. Each
// answers at once; every change ends with the change listener, and
// success lines go to the runtime log (when one is given) in the UI
// language. A failed save leaves the file and the live state as they were.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace qv {
struct LogStore;
}  // namespace qv

namespace qv::console {

struct RemoteApprovalRuntime;

struct PairingCode {
  std::string code;  // "XXXX-XXXX-XXXX"
  std::string label;
  std::int64_t expires_at_ms = 0;
};

Result<PairingCode> create_remote_pairing_code(RemoteApprovalRuntime& runtime, LogStore* log, std::string_view label);
void cancel_remote_pairing_code(RemoteApprovalRuntime& runtime);
// False when no device has that id. An absent icon keeps the device's.
Result<bool> update_remote_approval_device_note(RemoteApprovalRuntime& runtime, LogStore* log,
                                                std::string_view device_id, std::string_view note,
                                                std::optional<std::string_view> icon);
Result<bool> revoke_remote_approval_device(RemoteApprovalRuntime& runtime, LogStore* log, std::string_view device_id);
// The number of devices unbound.
Result<std::size_t> revoke_all_remote_approval_devices(RemoteApprovalRuntime& runtime, LogStore* log);
Result<void> set_remote_approval_pin(RemoteApprovalRuntime& runtime, LogStore* log, std::string_view pin);
Result<void> clear_remote_approval_pin(RemoteApprovalRuntime& runtime, LogStore* log);

}  // namespace qv::console
