#include "service/takeover/legacy_tasks.h"

#include <algorithm>
#include <optional>

#include "core/base/language.h"
#include "core/base/strict_json.h"
#include "service/tunnel/production_only.h"
#include "service/tunnel/tool_locate.h"
#include "service/tunnel/tool_runner.h"

namespace qv::service::takeover {

namespace {

using namespace std::chrono_literals;

// The Task Scheduler answers within seconds; a tool that hangs is ended.
constexpr std::chrono::milliseconds kProbeDeadline = 60s;
constexpr std::chrono::milliseconds kChangeDeadline = 30s;

constexpr Message kProbeNotStarted{{
    "无法读取旧版计划任务",
    "Could not read the legacy scheduled task",
    "旧バージョンのスケジュールタスクを読み取れませんでした",
    "이전 버전의 예약 작업을 읽지 못했습니다",
}};
constexpr Message kProbeFailed{{
    "读取旧版任务失败；请检查任务计划程序权限",
    "Reading the legacy task failed; check the Task Scheduler permissions",
    "旧バージョンのタスクの読み取りに失敗しました。タスク スケジューラの権限を確認してください",
    "이전 버전 작업을 읽지 못했습니다. 작업 스케줄러 권한을 확인하세요",
}};
constexpr Message kProbeUnparsable{{
    "无法解析旧版任务状态",
    "Failed to parse the legacy task state",
    "旧バージョンのタスク状態を解析できませんでした",
    "이전 버전 작업 상태를 해석하지 못했습니다",
}};
constexpr Message kUnknownTask{{
    "迁移记录包含未知任务；操作已拒绝",
    "The migration record contains an unknown task; the operation was refused",
    "移行記録に不明なタスクが含まれています。操作は拒否されました",
    "마이그레이션 기록에 알 수 없는 작업이 있습니다. 작업을 거부했습니다",
}};
constexpr Message kSchtasksNotStarted{{
    "无法调用任务计划程序",
    "Could not invoke the Task Scheduler",
    "タスク スケジューラを呼び出せませんでした",
    "작업 스케줄러를 호출하지 못했습니다",
}};
constexpr Message kSchtasksFailed{{
    "{}：{} 失败；请检查是否需要管理员权限",
    "{}: {} failed; check whether administrator rights are required",
    "{}: {} に失敗しました。管理者権限が必要か確認してください",
    "{}: {} 실패. 관리자 권한이 필요한지 확인하세요",
}};
constexpr Message kTaskGone{{
    "旧版任务已不存在，无法从快照恢复",
    "The legacy task no longer exists; it cannot be restored from the snapshot",
    "旧バージョンのタスクはもう存在しないため、スナップショットから復元できません",
    "이전 버전 작업이 더 이상 없어 스냅샷에서 복원할 수 없습니다",
}};
constexpr Message kVanishedInVerify{{
    "恢复校验期间任务消失",
    "The task disappeared during restore verification",
    "復元の検証中にタスクが消えました",
    "복원 확인 중에 작업이 사라졌습니다",
}};
constexpr Message kNotRestored{{
    "{} 未恢复到原始状态",
    "{} was not restored to its original state",
    "{} は元の状態に戻りませんでした",
    "{}이(가) 원래 상태로 복원되지 않았습니다",
}};
constexpr Message kNotWindows{{
    "旧版计划任务只存在于 Windows 上；此系统上没有可接管或恢复的内容",
    "The legacy scheduled tasks exist only on Windows; there is nothing to take over or restore on "
    "this system",
    "旧バージョンのスケジュールタスクは Windows にのみ存在します。このシステムには引き継ぎや復元の"
    "対象がありません",
    "이전 버전의 예약 작업은 Windows에만 있습니다. 이 시스템에는 인계하거나 복원할 대상이 없습니다",
}};

constexpr std::string_view kProbeScript =
    "[Console]::OutputEncoding=[Text.UTF8Encoding]::new($false);$ErrorActionPreference='Stop';"
    "$items=@();foreach($name in @('VelkFileBridge Watchdog','VelkFileBridge API','VelkFileBridge "
    "Tunnel')){$t=Get-ScheduledTask -TaskName $name -ErrorAction SilentlyContinue;if($null -eq "
    "$t){$items+=@{name=$name;exists=$false;enabled=$false;running=$false;xml=''}}else{$items+=@{"
    "name=$name;exists=$true;enabled=[bool]$t.Settings.Enabled;running=($t.State.ToString() -eq "
    "'Running');xml=(Export-ScheduledTask -TaskName $name)}}};ConvertTo-Json -InputObject $items "
    "-Depth 8 -Compress";

// Where no predecessor can exist: three absent tasks, every change refused.
class NoLegacyTasks final : public LegacyTasks {
 public:
  bool present() const override { return false; }
  Result<std::vector<TaskRecord>> probe() override {
    std::vector<TaskRecord> out;
    for (std::string_view n : kLegacyTaskNames) out.push_back(TaskRecord{.name = std::string(n)});
    return out;
  }
  Status run(std::string_view, TaskAction) override { return fail(no_predecessor_refusal()); }
};

const TaskRecord* find_existing(std::span<const TaskRecord> tasks, std::string_view name) {
  auto it = std::ranges::find_if(tasks, [&](const TaskRecord& t) { return t.name == name && t.exists; });
  return it == tasks.end() ? nullptr : &*it;
}

const TaskRecord* find_named(std::span<const TaskRecord> tasks, std::string_view name) {
  auto it = std::ranges::find_if(tasks, [&](const TaskRecord& t) { return t.name == name; });
  return it == tasks.end() ? nullptr : &*it;
}

// The calls that take a task from its current state to the recorded one.
std::vector<TaskAction> restore_plan(const TaskRecord& want, const TaskRecord& now) {
  std::vector<TaskAction> calls;
  if (!want.running) {
    if (now.running) calls.push_back(TaskAction::end);
    if (want.enabled && !now.enabled) calls.push_back(TaskAction::enable);
    if (!want.enabled && now.enabled) calls.push_back(TaskAction::disable);
  } else if (want.enabled) {
    if (!now.enabled) calls.push_back(TaskAction::enable);
    if (!now.running) calls.push_back(TaskAction::run);
  } else if (now.running) {
    if (now.enabled) calls.push_back(TaskAction::disable);
  } else {
    // Recorded running although disabled: enabled for the start only.
    if (!now.enabled) calls.push_back(TaskAction::enable);
    calls.push_back(TaskAction::run);
    calls.push_back(TaskAction::disable);
  }
  return calls;
}

std::filesystem::path system_tool(std::string_view name) {
#ifdef _WIN32
  std::string file = std::string(name) + ".exe";
#else
  std::string file(name);
#endif
  auto found = tunnel::locate_tool_executable(file);
  return found ? *found : std::filesystem::path(file);
}

}  // namespace

std::string no_predecessor_refusal() { return localized_text(kNotWindows); }

std::string_view task_action_word(TaskAction a) {
  switch (a) {
    case TaskAction::run: return "run";
    case TaskAction::end: return "end";
    case TaskAction::enable: return "enable";
    case TaskAction::disable: return "disable";
  }
  return "";
}

std::vector<std::string> schtasks_arguments(std::string_view task_name, TaskAction action) {
  std::string name(task_name);
  switch (action) {
    case TaskAction::run: return {"/Run", "/TN", name};
    case TaskAction::end: return {"/End", "/TN", name};
    case TaskAction::enable: return {"/Change", "/TN", name, "/ENABLE"};
    case TaskAction::disable: return {"/Change", "/TN", name, "/DISABLE"};
  }
  return {};
}

Result<std::vector<TaskRecord>> parse_task_probe(std::string_view out) {
  auto doc = json::parse_document(out);
  if (!doc || !doc->root().is_array()) return fail(localized_text(kProbeUnparsable));
  std::vector<TaskRecord> tasks;
  for (const json::Value& v : doc->root()) {
    if (!v.is_object()) return fail(localized_text(kProbeUnparsable));
    auto member = [&](const char* key) -> const json::Value* {
      auto it = v.find(key);
      return it == v.end() ? nullptr : &*it;
    };
    const json::Value* name = member("name");
    const json::Value* exists = member("exists");
    const json::Value* enabled = member("enabled");
    const json::Value* running = member("running");
    const json::Value* xml = member("xml");
    if (!name || !name->is_string() || !exists || !exists->is_boolean() || !enabled ||
        !enabled->is_boolean() || !running || !running->is_boolean() || (xml && !xml->is_string()))
      return fail(localized_text(kProbeUnparsable));
    tasks.push_back(TaskRecord{.name = name->get<std::string>(),
                               .exists = exists->get<bool>(),
                               .enabled = enabled->get<bool>(),
                               .running = running->get<bool>(),
                               .xml = xml ? xml->get<std::string>() : std::string()});
  }
  return tasks;
}

ScheduledTaskTool::ScheduledTaskTool(std::filesystem::path powershell, std::filesystem::path schtasks)
    : powershell_(std::move(powershell)), schtasks_(std::move(schtasks)) {}

ScheduledTaskTool ScheduledTaskTool::from_path() {
  return ScheduledTaskTool(system_tool("powershell"), system_tool("schtasks"));
}

Result<std::vector<TaskRecord>> ScheduledTaskTool::probe() {
  auto run = tunnel::run_program_captured(
      powershell_, {"-NoProfile", "-NonInteractive", "-Command", std::string(kProbeScript)}, kProbeDeadline);
  if (!run) {
    return fail(localized_text(run.error() == tunnel::ProgramRunFailure::not_started ? kProbeNotStarted : kProbeFailed));
  }
  if (run->exit_code != 0) return fail(localized_text(kProbeFailed));
  return parse_task_probe(run->out);
}

Status ScheduledTaskTool::run(std::string_view task_name, TaskAction action) {
  if (!is_legacy_task_name(task_name)) return fail(localized_text(kUnknownTask));
  auto run = tunnel::run_program_captured(schtasks_, schtasks_arguments(task_name, action), kChangeDeadline);
  if (!run && run.error() == tunnel::ProgramRunFailure::not_started) return fail(localized_text(kSchtasksNotStarted));
  if (!run || run->exit_code != 0)
    return fail(localize_current(kSchtasksFailed, task_name, task_action_word(action)));
  return {};
}

std::unique_ptr<LegacyTasks> system_legacy_tasks() {
#ifdef _WIN32
  return std::make_unique<ScheduledTaskTool>(ScheduledTaskTool::from_path());
#else
  return std::make_unique<NoLegacyTasks>();
#endif
}

Status restore_legacy_tasks(LegacyTasks& tasks, std::span<const TaskRecord> recorded) {
  static constexpr std::array<std::string_view, 3> kOrder = {
      "VelkFileBridge API", "VelkFileBridge Tunnel", "VelkFileBridge Watchdog"};
  for (std::string_view name : kOrder) {
    const TaskRecord* want = find_existing(recorded, name);
    if (!want) continue;
    auto current = tasks.probe();
    if (!current) return fail(current.error());
    const TaskRecord* now = find_existing(*current, name);
    if (!now) return fail(localized_text(kTaskGone));
    for (TaskAction a : restore_plan(*want, *now))
      if (Status s = tasks.run(name, a); !s) return s;
    auto after = tasks.probe();
    if (!after) return fail(after.error());
    const TaskRecord* got = find_named(*after, name);
    if (!got) return fail(localized_text(kVanishedInVerify));
    if (got->enabled != want->enabled || got->running != want->running)
      return fail(localize_current(kNotRestored, name));
  }
  return {};
}

Result<MigrationRecord> restore_tasks_from_record(LegacyTasks& tasks, const std::filesystem::path& data_dir,
                                                  bool production) {
  if (!production) return fail(tunnel::development_mode_refusal());
  auto record = load_migration_record(data_dir);
  if (!record) return record;
  record->phase = kPhaseRestoring;
  if (Status s = save_migration_record(data_dir, *record); !s) return fail(s.error());
  if (Status s = restore_legacy_tasks(tasks, record->tasks); !s) {
    record->phase = kPhaseRecoveryRequired;
    if (Status saved = save_migration_record(data_dir, *record); !saved) return fail(saved.error());
    return fail(s.error());
  }
  return record;
}

}  // namespace qv::service::takeover
