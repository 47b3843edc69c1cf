/*
 * Keeps the index instances of a run and controls their jobs. The default instance lives as long
 * as the service, while scoped ones sit in a short list under instances_mu_ that instance_for
 * keeps in order of use. Cancelling only sets flags that the index work looks at itself, and the
 * access runtime owns the installed service, which searches fetch through search_service_of.
 */
#include "core/search/service.h"


#include "core/base/blocking.h"
#include "core/search/everything/manager.h"
#include "core/files/components.h"

namespace qv::search {

namespace fs = std::filesystem;

// data_dir is copied, not moved, because the cache paths of later members are still built from it.
SearchService::SearchService(SearchServiceConfig config)
    : data_dir(config.data_dir),
      search_indexes_dir(config.data_dir / "search-indexes"),
      fixed_exclusions(std::move(config.fixed_exclusions)),
      protected_folders(std::move(config.protected_folders)),
      default_instance(std::make_shared<IndexInstance>(config.data_dir / "file-name-index.json", config.clock)),
      everything(std::move(config.everything)),
      clock(config.clock),
      executor(config.executor ? std::move(config.executor) : BlockingExecutor([](std::function<void()> job) {
        async::post_blocking(std::move(job));
      })) {}

void cancel_worker_jobs(IndexInstance& instance) { instance.reset_requested = true; }

void SearchService::cancel_index_jobs() {
  cancel_worker_jobs(*default_instance);
  MutexLock lock(instances_mu_);
  for (auto& [path, inst] : instances_) cancel_worker_jobs(*inst);
}

// Nothing waits in a queue here: a claimed worker is the only pending job,
// and a reset stops it.
void SearchService::clear_index_job_queue() { cancel_index_jobs(); }

// Waits for the gate that run_search_task holds for its whole length; a search that gets the gate
// afterwards finds index_stopped set and ends with access_changed.
void SearchService::shut_down_index_worker() {
  MutexLock lock(gate->mutex);
  gate->index_stopped = true;
  gate->index_cancel_flag->store(true);
  if (everything) everything->stop_instances();
}

IndexInstancePtr SearchService::instance_for(const fs::path& identity_path) {
  MutexLock lock(instances_mu_);
  IndexInstancePtr inst;
  // A found entry is taken out here and added again at the back, which leaves the least recently
  // used one in front. With A to F listed, asking for A gives B to F, A; asking for G then drops
  // B. A dropped instance lives on while a search or worker still holds it.
  for (auto it = instances_.begin(); it != instances_.end(); ++it) {
    if (files::paths_equal_exact(it->first, identity_path)) {
      inst = std::move(it->second);
      instances_.erase(it);
      break;
    }
  }
  if (!inst) inst = std::make_shared<IndexInstance>(identity_path, clock);
  instances_.emplace_back(identity_path, inst);
  if (instances_.size() > kMaxIndexInstances) instances_.pop_front();
  return inst;
}

void SearchService::drop_scoped_instances() {
  MutexLock lock(instances_mu_);
  instances_.clear();
}

std::shared_ptr<SearchService> install_search_service(access::AccessRuntime& runtime, SearchServiceConfig config) {
  auto service = std::make_shared<SearchService>(std::move(config));
  runtime.install_index_control(service);
  // Read back from the runtime, so the caller gets the service that is really installed there.
  return search_service_of(runtime);
}

std::shared_ptr<SearchService> install_search_service(access::AccessRuntime& runtime) {
  SearchServiceConfig config;
  config.data_dir = runtime.data_dir;
  // The index's own files: walking them would only watch our own writes.
  config.fixed_exclusions = {runtime.data_dir / "search-indexes", runtime.data_dir / "everything",
                             runtime.data_dir / "file-name-index.json"};
  config.protected_folders = runtime.read_protected.paths();
  if (runtime.everything_dir) {  // found at opening, unless switched off
    everything::EverythingConfig ev;
    ev.everything_dir = *runtime.everything_dir;
    ev.index_dir = runtime.everything_data_dir;
    ev.machine_everything = runtime.is_production;
    config.everything = std::make_shared<everything::EverythingManager>(std::move(ev));
  }
  return install_search_service(runtime, std::move(config));
}

std::shared_ptr<SearchService> search_service_of(const access::AccessRuntime& runtime) {
  return std::dynamic_pointer_cast<SearchService>(runtime.index_control());
}

}  // namespace qv::search
