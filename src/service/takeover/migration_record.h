// The record of a predecessor takeover, `migration-state.json` in the data
// folder: the state of the predecessor's three scheduled tasks as they
// were before the takeover touched them (with their exported definitions),
// the Funnel configuration then in force, and the phase of the
// transaction. It is written before any task changes and read back whole
// by every later step; nothing keeps it in memory between operations.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"

namespace qv::service::takeover {

inline constexpr std::string_view kMigrationFileName = "migration-state.json";

// The predecessor's tasks in probe order, compared byte for byte.
inline constexpr std::array<std::string_view, 3> kLegacyTaskNames = {
    "VelkFileBridge Watchdog", "VelkFileBridge API", "VelkFileBridge Tunnel"};
bool is_legacy_task_name(std::string_view name);

// Phases of the transaction.
inline constexpr std::string_view kPhaseStoppingLegacy = "stopping_legacy";
inline constexpr std::string_view kPhaseLegacyStopped = "legacy_stopped";
inline constexpr std::string_view kPhaseActive = "active";
inline constexpr std::string_view kPhaseRolledBack = "rolled_back";
inline constexpr std::string_view kPhaseRecoveryRequired = "recovery_required";
inline constexpr std::string_view kPhaseRestoring = "restoring";
inline constexpr std::string_view kPhaseRestored = "restored";

struct TaskRecord {
  std::string name;
  bool exists = false;
  bool enabled = false;  // false when the task does not exist
  bool running = false;  // false when the task does not exist
  std::string xml;       // the exported definition; empty when the task does not exist
  bool operator==(const TaskRecord&) const = default;
};

struct MigrationRecord {
  std::uint32_t schema_version = 1;
  std::string phase;
  std::string created_at;
  std::vector<TaskRecord> tasks;
  nlohmann::json prior_funnel;  // null when no snapshot could be taken
};

// Strict reading: missing file "There is no migration snapshot to
// restore"; not a record of this form (syntax, types, missing or repeated
// keys, trailing text) "The migration snapshot is corrupted"; version not
// 1, not exactly three tasks or a task name missing or repeated "The
// migration snapshot format is invalid". Unknown keys are dropped.
Result<MigrationRecord> parse_migration_record(std::string_view text);
Result<MigrationRecord> load_migration_record(const std::filesystem::path& data_dir);

// Two-space indent, no final newline, the record's and each task's keys in
// their fixed order; the Funnel snapshot with its object keys sorted.
std::string migration_record_text(const MigrationRecord& record);
// Atomic; "Could not save the migration transaction; further operations
// were stopped" on failure, the previous file left as it was.
Status save_migration_record(const std::filesystem::path& data_dir, const MigrationRecord& record);

}  // namespace qv::service::takeover
