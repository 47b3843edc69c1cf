// The JSON forms of the live records that travel to the window (inside the
// snapshot and in command answers), written directly in field order. A
// value tree of the same record (get_snapshot) has the same keys, types and
// null rules with keys in alphabetical order. Optional values are null
// unless a form says the key is left out when absent.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/stores/access_settings.h"
#include "core/access/access_runtime.h"
#include "core/stores/bridge_config.h"
#include "core/stores/desktop_state.h"
#include "core/exec/exec_records.h"
#include "core/exec/exec_runtime.h"
#include "core/console/approval_runtime.h"

namespace qv::app {

using ojson = nlohmann::ordered_json;

// `expired` tells whether the entry comes from the expired-session history.
ojson session_approval_json(const exec::SessionApproval& s);
ojson expired_session_json(const exec::ExpiredSessionEntry& s);
// A timed grant with what runs under it now (the running jobs of its
// token) and the token's live session approvals.
ojson timed_grant_json(const exec::TimedGrant& g, const exec::ExecRuntimeState& state);
// `exec_memory_limit_mb` left out when not set; `saved_cloudflare` left out when absent.
ojson bridge_config_json(const stores::BridgeConfig& c);
ojson desktop_state_json(const stores::DesktopState& d);
ojson search_index_status_json(access::IndexClearState state, std::optional<std::uint64_t> bytes);
// The console's state as the window shows it (never the pairing code).
ojson remote_approval_status_json(console::RemoteApprovalRuntime& runtime);

}  // namespace qv::app
