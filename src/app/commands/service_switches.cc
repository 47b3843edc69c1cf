// The predecessor check, takeover and restore, the legacy /api switch and
// the remote approval switch.
#include <array>
#include <memory>

#include "app/commands/families.h"
#include "core/base/strict_json.h"
#include "service/toggles/approval_switch.h"
#include "service/toggles/legacy_switch.h"
#include "service/state/service_controller.h"
#include "service/takeover/takeover.h"

namespace qv::app {

namespace asio = boost::asio;

namespace {

asio::awaitable<Result<CommandValue>> null_or(asio::awaitable<Status> work) {
  Status s = co_await std::move(work);
  if (!s) co_return fail(std::move(s.error()));
  co_return CommandValue(nullptr);
}

}  // namespace

void add_service_switch_commands(CommandRegistry& r) {
  auto tasks = std::shared_ptr<service::takeover::LegacyTasks>(service::takeover::system_legacy_tasks());
  r.async("check_legacy", [c = r.controller(), tasks](CommandArgs) -> asio::awaitable<Result<CommandValue>> {
    auto state = co_await service::takeover::check_legacy(c, tasks);
    if (!state) co_return fail(std::move(state.error()));
    co_return CommandValue(*state);
  });
  r.async("takeover_legacy", [c = r.controller(), tasks](CommandArgs) {
    return null_or(service::takeover::takeover_legacy(c, tasks));
  });
  r.async("restore_legacy", [c = r.controller(), tasks](CommandArgs) {
    return null_or(service::takeover::restore_legacy(c, tasks));
  });
  r.async("set_legacy_api_enabled", [c = r.controller()](CommandArgs args) -> asio::awaitable<Result<CommandValue>> {
    QV_CO_ARG(enabled, args.required<bool>("enabled"));
    co_return co_await null_or(service::set_legacy_api_enabled_impl(c, enabled));
  });
  r.async("set_remote_approval_config", [c = r.controller()](CommandArgs args) -> asio::awaitable<Result<CommandValue>> {
    QV_CO_ARG(enabled, args.required<bool>("enabled"));
    QV_CO_ARG(raw_mode, args.required<nlohmann::json>("mode"));
    static constexpr std::array<std::string_view, 3> kModes = {"remote_preferred", "remote_only", "both"};
    auto mode = json::read_enum(json::Value::parse(raw_mode.dump()), "RemoteApprovalMode", kModes);
    if (!mode) co_return fail("invalid args `mode` for command `set_remote_approval_config`: " + mode.error());
    co_return co_await null_or(
        service::set_remote_approval_config(c, enabled, static_cast<stores::RemoteApprovalMode>(*mode)));
  });
}

}  // namespace qv::app
