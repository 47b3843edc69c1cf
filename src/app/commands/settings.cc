// The settings page's commands: language, device name, window
// preferences, the file configuration and the legacy file token.
#include "app/commands/families.h"
#include "app/commands/record_args.h"
#include "core/stores/bridge_config.h"
#include "service/state/service_controller.h"
#include "app/base/profile_identity.h"
#include "app/updater/changelog.h"
#include "service/operations/configuration.h"
#include "service/operations/preferences.h"

namespace qv::app {

namespace {
using Awaitable = boost::asio::awaitable<Result<CommandValue>>;
}  // namespace

void add_settings_commands(CommandRegistry& r) {
  r.async("set_language", [env = r.env()](CommandArgs args) -> Awaitable {
    QV_CO_ARG(raw, args.required<nlohmann::json>("language"));
    auto language = updater::parse_language_arg(raw);
    if (!language) co_return fail(args.argument_error("language", language.error()));
    if (auto set = co_await service::operations::set_language(env.controller, *language); !set)
      co_return fail(set.error());
    env.host->schedule_tray_refresh();
    env.host->set_main_window_title(window_title(env.controller->desktop_state.read()->language, env.controller->home));
    co_return nullptr;
  });
  r.async("save_device_name", [env = r.env()](CommandArgs args) -> Awaitable {
    QV_CO_ARG(name, args.required<std::string>("name"));
    QV_CO_ARG(update_velk, args.required<bool>("updateVelk"));
    auto update = service::operations::save_device_name(*env.controller, name, update_velk);
    if (!update) co_return fail(update.error());
    co_return service::operations::device_name_update_json(*update);
  });
  r.async("save_preferences", [env = r.env()](CommandArgs args) -> Awaitable {
    QV_CO_ARG(close_to_tray, args.optional<bool>("closeToTray"));
    QV_CO_ARG(start_minimized, args.optional<bool>("startMinimized"));
    QV_CO_ARG(notices, args.optional<bool>("updateNotificationsEnabled"));
    auto saved =
        co_await service::operations::save_preferences(env.controller, {close_to_tray, start_minimized, notices});
    if (!saved) co_return fail(saved.error());
    co_return nullptr;
  });
  r.async("save_config", [env = r.env()](CommandArgs args) -> Awaitable {
    QV_CO_ARG(config, record_arg(args, "config", stores::bridge_config_from_json));
    auto applied = co_await service::operations::apply_config_with_rollback(env.controller, std::move(config));
    if (!applied) co_return fail(applied.error());
    co_return nullptr;
  });
  r.async("rotate_file_token", [env = r.env()](CommandArgs) -> Awaitable {
    auto rotated = co_await service::operations::rotate_file_token(env.controller);
    if (!rotated) co_return fail(rotated.error());
    co_return nullptr;
  });
}

}  // namespace qv::app
