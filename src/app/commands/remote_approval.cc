// The remote-approval commands of the window: the one-time pairing code,
// a device's note and icon, unbinding devices, the console PIN, and the
// revocation of every project session approval.
#include "app/commands/families.h"
#include "core/base/language.h"
#include "core/console/actions.h"
#include "core/console/desktop_ops.h"
#include "core/stores/log_records.h"
#include "service/state/service_controller.h"

namespace qv::app {

namespace {

constexpr Message kSessionsRevoked{{"已撤销全部项目会话执行授权", "Revoked all project session execution grants",
                                    "プロジェクトのセッション実行許可をすべて取り消しました",
                                    "프로젝트 세션 실행 권한을 모두 취소했습니다"}};

}  // namespace

void add_remote_approval_commands(CommandRegistry& r) {
  auto env = r.env();
  auto log = [env] { return env.controller->runtime_log.get(); };
  r.sync("create_remote_pairing_code", [env, log](const CommandArgs& args) -> Result<CommandValue> {
    QV_ARG(label, args.optional<std::string>("label"));
    auto code = console::create_remote_pairing_code(*env.controller->approval, log(), label.value_or(""));
    if (!code) return std::unexpected(code.error());
    // Keys in the order the page and the console's pairing answer use.
    CommandValue out;
    out["code"] = code->code;
    out["label"] = code->label;
    out["expires_at_ms"] = code->expires_at_ms;
    return out;
  });
  r.sync("cancel_remote_pairing_code", [env](const CommandArgs&) -> Result<nlohmann::json> {
    console::cancel_remote_pairing_code(*env.controller->approval);
    return nullptr;
  });
  r.sync("update_remote_approval_device_note", [env, log](const CommandArgs& args) -> Result<nlohmann::json> {
    QV_ARG(id, args.required<std::string>("deviceId"));
    QV_ARG(note, args.required<std::string>("note"));
    QV_ARG(icon, args.optional<std::string>("icon"));
    std::optional<std::string_view> icon_view;
    if (icon) icon_view = *icon;
    auto done = console::update_remote_approval_device_note(*env.controller->approval, log(), id, note, icon_view);
    if (!done) return std::unexpected(done.error());
    return *done;
  });
  r.sync("revoke_remote_approval_device", [env, log](const CommandArgs& args) -> Result<nlohmann::json> {
    QV_ARG(id, args.required<std::string>("deviceId"));
    auto done = console::revoke_remote_approval_device(*env.controller->approval, log(), id);
    if (!done) return std::unexpected(done.error());
    return *done;
  });
  r.sync("revoke_all_remote_approval_devices", [env, log](const CommandArgs&) -> Result<nlohmann::json> {
    auto count = console::revoke_all_remote_approval_devices(*env.controller->approval, log());
    if (!count) return std::unexpected(count.error());
    return *count;
  });
  r.sync("set_remote_approval_pin", [env, log](const CommandArgs& args) -> Result<nlohmann::json> {
    QV_ARG(pin, args.required<std::string>("pin"));
    auto done = console::set_remote_approval_pin(*env.controller->approval, log(), pin);
    if (!done) return std::unexpected(done.error());
    return nullptr;
  });
  r.sync("clear_remote_approval_pin", [env, log](const CommandArgs&) -> Result<nlohmann::json> {
    auto done = console::clear_remote_approval_pin(*env.controller->approval, log());
    if (!done) return std::unexpected(done.error());
    return nullptr;
  });
  r.sync("revoke_exec_sessions", [env, log](const CommandArgs&) -> Result<nlohmann::json> {
    console::revoke_all_exec_sessions(*env.controller->exec);
    if (auto* l = log()) stores::write_app_log_line(*l, "info", localized_text(kSessionsRevoked));
    env.controller->status_channel.mark_changed();
    return nullptr;
  });
}

}  // namespace qv::app
