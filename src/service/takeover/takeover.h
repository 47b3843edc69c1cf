// Taking over from the predecessor program and giving the computer back.
//
// The takeover stops the predecessor's scheduled tasks inside a recorded
// transaction (migration-state.json is written before any task changes,
// every change is verified, a failure puts the tasks back) and starts the
// built-in service with the legacy /api surface in its place. The restore
// pauses the built-in service, puts the tasks back as recorded, re-creates
// the predecessor's Funnel entry where that is safe, and ends "restored".
//
// A takeover and a restore never overlap: each holds the process-wide
// takeover gate for its whole run, so a second takeover waits, finds the
// first one's record unfinished and refuses, and the task snapshot of the
// first one is never replaced by a snapshot taken after its changes.
// `check_legacy` takes no lock and reports what it sees.
//
// These commands refuse outside the production profile, and where the
// predecessor cannot exist (`LegacyTasks::present()` false) they refuse
// with their own text before anything changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>  // boost 1.74 awaitable.hpp uses std::exchange unincluded

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "service/state/service_controller.h"
#include "core/base/result.h"
#include "service/takeover/legacy_tasks.h"
#include "service/takeover/migration_record.h"

namespace qv::service::takeover {

// The predecessor's fixed service address.
inline constexpr std::uint16_t kLegacyPort = 18790;

// ---- the predecessor check ----

struct LegacyState {
  std::vector<TaskRecord> tasks;  // written without `xml`
  bool port_occupied = false;     // 127.0.0.1:18790 accepted within 250 ms
  bool needs_takeover = false;    // any task exists
  bool can_restore = false;       // a valid record whose phase is not "restored"
  std::optional<std::string> migration_phase;
};
nlohmann::ordered_json legacy_state_to_json(const LegacyState& s);

// Blocking: probe (its error is the check's), port, record.
Result<LegacyState> inspect_legacy_state(LegacyTasks& tasks, const std::filesystem::path& data_dir,
                                         std::uint16_t port = kLegacyPort);

// ---- the transaction and the restore, blocking parts ----

// Refuses outside production and while an unfinished record exists;
// probes (the snapshot), refuses when no task exists, writes the record
// ("stopping_legacy"), disables and ends each existing task with
// verification, and saves "legacy_stopped". A failure rolls the tasks back
// ("rolled_back" / "recovery_required") and answers "Takeover failed: {};
// {}".
Status legacy_takeover_transaction(LegacyTasks& tasks, const std::filesystem::path& data_dir,
                                   bool production, nlohmann::json funnel_snapshot);

// Loads the record, sets "restored", saves.
Status mark_migration_restored(const std::filesystem::path& data_dir);

// Re-creates the snapshot's Funnel entries (only the simple form: Funnel
// allowed, port 443, one path "/" forwarding to 127.0.0.1:PORT), checking
// the current configuration before each write. Blocking (runs tailscale).
Status restore_legacy_funnel(const nlohmann::json& snapshot);

// ---- the window commands ----

boost::asio::awaitable<Result<nlohmann::ordered_json>> check_legacy(std::shared_ptr<ServiceController> c,
                                                                    std::shared_ptr<LegacyTasks> tasks);
boost::asio::awaitable<Status> takeover_legacy(std::shared_ptr<ServiceController> c,
                                               std::shared_ptr<LegacyTasks> tasks);
boost::asio::awaitable<Status> restore_legacy(std::shared_ptr<ServiceController> c,
                                              std::shared_ptr<LegacyTasks> tasks);

}  // namespace qv::service::takeover
