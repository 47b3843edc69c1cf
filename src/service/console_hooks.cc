#include "service/console_hooks.h"

#include "core/access/token_disable.h"
#include "core/stores/log_records.h"
#include "core/console/actions.h"
#include "service/state/service_controller.h"
#include "service/provider_switch/registry.h"
#include "core/exec/exec_runtime.h"
#include "core/base/language.h"

namespace qv::service {

namespace {

constexpr Message kDisabledLog{{"远程审批台（{}）已紧急停用 Velk 令牌：{}",
                                "The remote approval console ({}) emergency-disabled the Velk token: {}",
                                "リモート承認コンソール（{}）が Velk トークンを緊急無効化しました: {}",
                                "원격 승인 콘솔({})이 Velk 토큰을 긴급 비활성화했습니다: {}"}};

}  // namespace

Result<bool> disable_token_from_console(ServiceController& c, std::string_view token_id, std::string_view actor) {
  auto disabled = access::disable_agent_token(*c.access, token_id);
  if (!disabled) return std::unexpected(disabled.error());
  if (!*disabled) return false;
  if (c.exec) exec::purge_token_exec_state(*c.exec, token_id, console::console_purge_reason(true));
  if (c.switches) service::provider_switch::cancel_switch_for_token(*c.switches, token_id, "token disabled");
  if (c.runtime_log) stores::write_app_log_line(*c.runtime_log, "warning", localize_all(kDisabledLog, actor, **disabled));
  c.status_channel.mark_changed();
  return true;
}

console::ContextPtr make_console_context(const std::shared_ptr<ServiceController>& controller) {
  auto ctx = std::make_shared<console::Context>();
  ctx->api = controller->api_state;
  std::weak_ptr<ServiceController> weak = controller;
  ctx->service.facts = [weak]() -> std::optional<console::ServiceFacts> {
    auto c = weak.lock();
    if (!c) return std::nullopt;
    console::ServiceFacts f;
    {
      auto desktop = c->desktop_state.read();
      f.device_name = desktop->device_name;
      f.provider = desktop->provider.kind;
    }
    f.language = ui_language();
    f.exec_enabled = c->exec && exec::exec_is_available(*c->exec);
    return f;
  };
  ctx->service.disable_token = [weak](std::string_view id, std::string_view actor) -> std::optional<Result<bool>> {
    auto c = weak.lock();
    if (!c || !c->access) return std::nullopt;
    return disable_token_from_console(*c, id, actor);
  };
  ctx->service.exec_changed = [weak] {
    if (auto c = weak.lock()) c->status_channel.mark_changed();
  };
  return ctx;
}

}  // namespace qv::service
