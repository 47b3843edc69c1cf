// The desktop snapshot: the one record of the whole connector that the
// window shows, built afresh for every use from the controller, section by
// section; its keys are the list snapshot_keys.inc (which the page's type
// is checked against). The "bridge-snapshot" event writes it in the list's
// order; get_snapshot answers it as a value tree (keys alphabetical at
// every level) with the window's own extra keys.
//
// Building reads each part under its owner's lock, one after the other, so
// the record is no atomic picture. Locks are never held together.
#pragma once

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/exec/exec_records.h"
#include "core/base/result.h"

namespace qv::exec {
class ExecRuntime;
}  // namespace qv::exec

namespace qv::service {
class ServiceController;
}

namespace qv::app {

// The pending approvals that are still live, soonest deadline first, after
// the exec runtime's expiry pass (which ends, audits and announces those
// that ran out).
std::vector<exec::PendingApproval> live_pending_approvals(exec::ExecRuntime& exec);

// The record in field order.
nlohmann::ordered_json service_status_snapshot(service::ServiceController& controller);

// The same record as a value tree; fails when a text in it is not valid
// Unicode.
Result<nlohmann::json> snapshot_value_tree(const nlohmann::ordered_json& record);

// A device name the system suggests: 1 to 32 characters, no space at
// either end, only letters and digits of any script, spaces, hyphens and
// underscores.
bool is_valid_device_name(std::string_view name);

}  // namespace qv::app
