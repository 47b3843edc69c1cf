// get_snapshot: the snapshot as a value tree with the window's own keys.

#include "app/commands/families.h"
#include "app/snapshot/desktop_snapshot.h"
#include "service/state/service_controller.h"
#include "app/shell/autostart.h"
#include "app/updater/updater_runtime.h"
#include "service/tunnel/tool_report.h"

namespace qv::app {

namespace {
#if defined(_WIN32)
constexpr const char* kPlatform = "windows";
#else
constexpr const char* kPlatform = "linux";
#endif
}  // namespace

std::string install_kind(const service::ServiceController& c) {
  return std::string(updater::install_kind_name(updater::detect_install_kind(c.home.production())));
}

void add_snapshot_commands(CommandRegistry& r) {
  r.sync("get_snapshot", [env = r.env()](const CommandArgs& args) -> Result<CommandValue> {
    QV_ARG(refresh, args.optional<bool>("refreshDependencies"));
    service::ServiceController& c = *env.controller;
    if (refresh.value_or(false)) service::tunnel::clear_tunnel_status_cache(c);
    auto tree = snapshot_value_tree(service_status_snapshot(c));
    if (!tree) return tree;
    nlohmann::json& out = *tree;
    const bool production = c.home.production();
    nlohmann::json autostart = nullptr;
    if (production && env.host && env.host->autostart()) {
      if (auto on = env.host->autostart()->is_enabled()) autostart = *on;
    }
    const std::string kind = install_kind(c);
    out["autostart"] = autostart;
    out["platform"] = kPlatform;
    out["update_configured"] = env.updater ? env.updater->configured() : false;
    out["in_app_update_supported"] = kind == "nsis" || kind == "appimage";
    out["auto_update_check_enabled"] = production;
    out["install_kind"] = kind;
    return tree;
  });
}

}  // namespace qv::app
