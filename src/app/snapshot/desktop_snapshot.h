// The desktop snapshot: the one record of the whole connector that the
// window shows, built afresh for every use from the controller. The
// "bridge-snapshot" event writes it in field order; get_snapshot answers
// it as a value tree (keys alphabetical at every level) with the window's
// own extra keys.
#pragma once

#include <nlohmann/json.hpp>

#include "core/base/result.h"

namespace qv {
class ServiceController;
}

namespace qv::app {

// The record in field order.
nlohmann::ordered_json service_status_snapshot(ServiceController& controller);

// The same record as a value tree; fails when a text in it is not valid
// Unicode.
Result<nlohmann::json> snapshot_value_tree(const nlohmann::ordered_json& record);

}  // namespace qv::app
