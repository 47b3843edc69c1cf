#include "service/shutdown.h"

#include "core/access/access_runtime.h"
#include "core/base/blocking.h"
#include "core/exec/exec_runtime.h"
#include "service/lifecycle/exit_request.h"
#include "service/lifecycle/stop.h"
#include "service/provider_switch/registry.h"

namespace qv::service {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> stop_and_save(std::shared_ptr<ServiceController> c) {
  if (c->switches) provider_switch::abort_pending_switch(*c->switches, "service shutting down");
  {
    auto rt = co_await c->service.lock();
    if (rt) (void)co_await stop_file_service(c, **rt);
  }
  // Named and moved in: g++ 12 mishandles a temporary lambda with
  // non-trivial captures inside a co_await expression.
  auto save = [access = c->access] {
    access::persist_agent_tokens_blocking(*access);
    return true;
  };
  (void)co_await async::run_blocking(std::move(save));
  // The start-up's sandbox check, when it still runs, ends before the
  // program does: it writes to the log and the data folder.
  auto end_check = [exec = c->exec] {
    if (exec) exec->end_deferred_sandbox_check();
    return true;
  };
  (void)co_await async::run_blocking(std::move(end_check));
}

}  // namespace

asio::awaitable<void> run_shutdown_task(std::shared_ptr<ServiceController> c, ExitHooks hooks) {
  auto work = stop_and_save(std::move(c));
  (void)co_await run_with_deadline(std::move(work), kShutdownDeadline);
  if (!hooks.post_exit || !hooks.post_exit(0)) {
    if (hooks.cleanup_and_exit) hooks.cleanup_and_exit(0);
  }
}

}  // namespace qv::service
