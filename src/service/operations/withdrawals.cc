#include "service/operations/withdrawals.h"

#include "core/exec/exec_runtime.h"
#include "service/provider_switch/registry.h"
#include "core/exec/invalidation.h"

namespace qv::service::operations {

void withdraw_token_work(ServiceController& controller, std::string_view token_id, std::string_view exec_reason,
                         std::string_view switch_reason) {
  if (controller.exec) (void)exec::purge_token_exec_state(*controller.exec, token_id, exec_reason);
  cancel_switch_for_token(controller, token_id, switch_reason);
}

void withdraw_all_token_work(ServiceController& controller, std::string_view exec_reason,
                             std::string_view switch_reason) {
  if (controller.exec) exec::shutdown_exec_runtime(*controller.exec, exec_reason);
  abort_pending_switch(controller, switch_reason);
}

void cancel_switch_for_token(ServiceController& controller, std::string_view token_id, std::string_view message) {
  if (controller.switches) service::provider_switch::cancel_switch_for_token(*controller.switches, token_id, message);
}
void abort_pending_switch(ServiceController& controller, std::string_view reason) {
  if (controller.switches) service::provider_switch::abort_pending_switch(*controller.switches, reason);
}
void invalidate_approvals_on_access_change(ServiceController& controller) {
  if (controller.exec) qv::exec::invalidate_approvals_on_access_change(*controller.exec);
}

}  // namespace qv::service::operations
