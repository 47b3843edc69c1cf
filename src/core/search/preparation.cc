#include "core/search/preparation.h"

#include <thread>

#include "core/access/root_maps.h"
#include "core/files/components.h"
#include "core/search/maintenance.h"
#include "core/search/scope_search.h"
#include "core/search/service.h"
#include "core/base/secrets.h"

namespace qv::search {

void recompute_access_roots(const std::shared_ptr<access::AccessRuntime>& runtime) {
  auto service = search_service_of(*runtime);
  if (!service) return;
  std::shared_ptr<std::atomic<bool>> flag;
  files::RootMap roots;
  {
    MutexLock gate(service->gate->mutex);
    if (service->gate->index_stopped) return;
    if (index_is_cleared(*runtime->index_clear_state.read())) return;
    if (!access::policy_snapshot(*runtime)) return;
    if (auto map = access::authorized_roots_for_operation(*runtime, files::FileOperation::search)) roots = std::move(*map);
    std::erase_if(roots, [](const auto& root) { return files::is_unc_path(root.second); });
    if (roots.empty()) return;
    service->gate->index_cancel_flag->store(true);
    service->gate->index_cancel_flag = std::make_shared<std::atomic<bool>>(false);
    flag = service->gate->index_cancel_flag;
  }

  SearchRequest probe;
  probe.name = "VelkIndex-" + generate_random_token();  // matches no file
  probe.limit = 1;
  const auto now = [&] { return service->clock ? service->clock() : Clock::now(); };
  const auto deadline = now() + kPreparationLimit;
  HitContext ctx{runtime.get(), std::nullopt, flag.get()};
  struct Ended {
    IndexGate& gate;
    ~Ended() { gate.work_ended.bump(); }
  } ended{*service->gate};
  while (true) {
    {
      MutexLock gate(service->gate->mutex);
      if (flag->load()) return;
      auto page = search_backend_status(*service, service->default_instance, roots, roots, probe, ctx);
      if (!page) {
        runtime->index_clear_state.replace(access::IndexClearState::unavailable);
        return;
      }
      record_index_state(*runtime, *page);
      if (!page->scanning) return;
    }
    if (now() >= deadline) return;
    std::this_thread::sleep_for(kPreparationPause);
  }
}

}  // namespace qv::search
