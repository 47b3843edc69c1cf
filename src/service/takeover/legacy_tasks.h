// The predecessor's three scheduled tasks: reading their state, changing
// one of them, and putting them back into a recorded state with a check
// that each change took effect.
//
// The transaction code works over `LegacyTasks`. On Windows the adapter is
// `ScheduledTaskTool`, which reads the tasks through PowerShell's
// scheduled-task commands and changes them through schtasks; elsewhere no
// predecessor can exist, and `system_legacy_tasks()` reports three absent
// tasks and refuses every change.
//
// Everything here blocks (each call starts a tool and waits for it); run
// it on the blocking pool.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "service/takeover/migration_record.h"

namespace qv::service::takeover {

// "run", "end", "enable", "disable".
enum class TaskAction { run, end, enable, disable };
std::string_view task_action_word(TaskAction a);

class LegacyTasks {
 public:
  virtual ~LegacyTasks() = default;
  // False where the predecessor cannot exist (not Windows).
  virtual bool present() const = 0;
  // The three tasks in the order of kLegacyTaskNames.
  virtual Result<std::vector<TaskRecord>> probe() = 0;
  // Refuses a name outside kLegacyTaskNames without starting anything.
  virtual Status run(std::string_view task_name, TaskAction action) = 0;
};

// The Windows adapter over the two tools at the given paths.
class ScheduledTaskTool final : public LegacyTasks {
 public:
  ScheduledTaskTool(std::filesystem::path powershell, std::filesystem::path schtasks);
  bool present() const override { return true; }
  Result<std::vector<TaskRecord>> probe() override;
  Status run(std::string_view task_name, TaskAction action) override;

  // "powershell.exe" / "schtasks.exe" (without ".exe" elsewhere) located on
  // PATH; a tool that is not found fails its calls as "could not start".
  static ScheduledTaskTool from_path();

 private:
  std::filesystem::path powershell_;
  std::filesystem::path schtasks_;
};

// The refusal of a takeover or restore where no predecessor can exist.
std::string no_predecessor_refusal();

// The adapter of this system: ScheduledTaskTool::from_path() on Windows,
// the absent predecessor elsewhere.
std::unique_ptr<LegacyTasks> system_legacy_tasks();

// The schtasks arguments of one change.
std::vector<std::string> schtasks_arguments(std::string_view task_name, TaskAction action);

// The probe's output read as the three records ("Failed to parse the
// legacy task state" otherwise); keys in any order, `xml` optional.
Result<std::vector<TaskRecord>> parse_task_probe(std::string_view out);

// Puts each recorded existing task back to its recorded enabled/running
// state (API, Tunnel, Watchdog), verifying each one; the first error ends
// the restore.
Status restore_legacy_tasks(LegacyTasks& tasks, std::span<const TaskRecord> recorded);

// The blocking restore job: refuses outside production; loads the record,
// saves it in phase "restoring", restores the tasks, and on failure saves
// "recovery_required" and reports the restore's error. Returns the record
// (phase "restoring") on success.
Result<MigrationRecord> restore_tasks_from_record(LegacyTasks& tasks,
                                                  const std::filesystem::path& data_dir,
                                                  bool production);

}  // namespace qv::service::takeover
