// Taking the public entry down: stop a running cloudflared and, when this
// program created the current Tailscale rule, switch that rule off and
// delete the ownership record. Only what is provably ours is removed: the
// rule goes only when the node's configuration for the port is exactly
// the recorded one; an adopted or since-changed rule stays.
#pragma once

#include <cstdint>
#include <string>

#include "service/state/service_runtime.h"
#include "core/base/result.h"

namespace qv::service::tunnel {

enum class TeardownOutcome : std::uint8_t {
  withdrawn,      // our rule was switched off, or there was nothing to switch off
  kept_manual,    // the rule was adopted, not created by us: it stays
  kept_modified,  // our rule was changed on the node (or is no longer recognisable): it stays
};

// What the pause shows for each outcome (localized).
std::string teardown_note(TeardownOutcome outcome);

// The caller holds the service lock for the whole call. Blocking (up to
// 3 s for the child, 15 s for the status query, 90 s for "off"). On a
// failure after the child is stopped, the ownership and its record stay,
// so a later call tries again.
Result<TeardownOutcome> disable_tailscale_route(service::ServiceRuntime& rt);

}  // namespace qv::service::tunnel
