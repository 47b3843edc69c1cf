// Reading the live state: connection status, request counters, the
// configuration in force and the newest log lines.
#include "app/commands/families.h"
#include "app/snapshot/json_forms.h"
#include "core/api/api_state.h"
#include "core/api/file_access_view.h"
#include "core/api/stats_view.h"
#include "core/stores/log_page.h"
#include "core/stores/log_store.h"
#include "service/state/service_controller.h"
#include "core/base/language.h"

namespace qv::app {

void add_status_commands(CommandRegistry& r) {
  const CommandEnv env = r.env();
  r.sync("get_status", [env](const CommandArgs&) -> Result<CommandValue> {
    return service::service_status_json(env.controller->status_channel.get());
  });
  r.sync("get_stats", [env](const CommandArgs&) -> Result<CommandValue> {
    api::ApiState& api = *env.controller->api_state;
    nlohmann::json stats = api::api_stats_snapshot(api.stats);
    stats["file_activity"] = api::api_stats_snapshot(api.file_stats);
    return stats;
  });
  r.sync("get_config", [env](const CommandArgs&) -> Result<CommandValue> {
    return bridge_config_json(api::current_file_access_view(*env.controller->api_state));
  });
  r.sync("get_logs", [env](const CommandArgs& args) -> Result<CommandValue> {
    QV_ARG(kind, args.required<std::string>("kind"));
    QV_ARG(after, args.optional<std::uint64_t>("after"));
    service::ServiceController& c = *env.controller;
    const LogStore* store = kind == "runtime" ? c.runtime_log.get() : kind == "audit" ? c.api_state->audit_log.get() : nullptr;
    if (!store) return fail(localized_text(kUnknownLogType));
    return nlohmann::ordered_json::parse(serialize_log_page(runtime_log_since(*store, after)));
  });
  r.blocking("read_export_logs", [env](const CommandArgs& args) -> Result<CommandValue> {
    QV_ARG(kind, args.required<std::string>("kind"));
    QV_ARG(history, args.required<bool>("history"));
    service::ServiceController& c = *env.controller;
    auto page = read_export_logs(kind, history, *c.api_state->audit_log, *c.runtime_log);
    if (!page) return fail(page.error());
    return nlohmann::ordered_json::parse(*page);
  });
}

}  // namespace qv::app
