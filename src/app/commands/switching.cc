// Agent connection switches decided on the desktop, the provider, the Tailscale preflight and the
// Cloudflare wizard.
#include "app/commands/families.h"
#include "core/base/strict_json.h"
#include "core/stores/desktop_state.h"
#include "service/state/service_controller.h"
#include "service/provider_switch/apply.h"
#include "service/tunnel/cloudflare_wizard.h"
#include "service/tunnel/connection_test.h"
#include "service/tunnel/preflight.h"

namespace qv::app {

namespace asio = boost::asio;

void add_switching_commands(CommandRegistry& r) {
  r.async("resolve_connection_switch", [c = r.controller()](CommandArgs args) -> asio::awaitable<Result<CommandValue>> {
    QV_CO_ARG(id, args.required<std::string>("id"));
    QV_CO_ARG(approve, args.required<bool>("approve"));
    co_return CommandValue(co_await service::provider_switch::resolve_connection_switch(c, std::move(id), approve));
  });
  r.async("save_provider", [c = r.controller()](CommandArgs args) -> asio::awaitable<Result<CommandValue>> {
    QV_CO_ARG(raw, args.required<nlohmann::json>("provider"));
    // The record reader works on a document of its own.
    auto doc = json::parse_document(raw.dump());
    if (!doc) co_return fail(doc.error().message);
    auto settings = stores::provider_settings_from_json(*doc, doc->root());
    if (!settings) co_return fail(std::move(settings.error()));
    Status s = co_await service::provider_switch::switch_provider(c, std::move(*settings), false);
    if (!s) co_return fail(std::move(s.error()));
    co_return CommandValue(nullptr);
  });
  r.async("test_public_connection", [c = r.controller(), ca = r.env().connection_test_ca_file](
                                        CommandArgs args) -> asio::awaitable<Result<CommandValue>> {
    QV_CO_ARG(agent, args.optional<bool>("agent"));
    // Named, not a temporary of the co_await expression (see the async
    // model in docs/architecture.md).
    service::tunnel::ConnectionTestOptions options{ca};
    auto answer = co_await service::tunnel::run_connection_test(c, agent.value_or(false), std::move(options));
    if (!answer) co_return fail(std::move(answer.error()));
    co_return std::move(*answer);
  });
  r.blocking("check_tailscale_preflight", [c = r.controller()](const CommandArgs& args) -> Result<CommandValue> {
    QV_ARG(force, args.optional<bool>("force"));
    return service::tunnel::check_tailscale_preflight(*c, force.value_or(false));
  });
  r.blocking("cloudflare_action", [c = r.controller()](const CommandArgs& args) -> Result<CommandValue> {
    QV_ARG(action, args.required<std::string>("action"));
    QV_ARG(name, args.optional<std::string>("name"));
    QV_ARG(hostname, args.optional<std::string>("hostname"));
    auto answer = service::tunnel::cloudflare_action(c->home.production(),
                                                     {std::move(action), std::move(name), std::move(hostname)});
    if (!answer) return fail(std::move(answer.error()));
    return std::move(*answer);
  });
}

}  // namespace qv::app
