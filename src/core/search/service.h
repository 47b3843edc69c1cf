// The search service: what the file search keeps for the whole run beside
// the access runtime (the index gate, the index instances, the folders
// every scope leaves out, the single search slot and the Everything back
// end). The start-up load installs it into the access runtime, whose
// index job control it answers.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/access/access_runtime.h"
#include "core/base/semaphore.h"
#include "core/search/index_manager.h"

namespace qv::search::everything {
class EverythingManager;
}

namespace qv::search {

// Most scoped index instances kept (the default instance comes on top).
inline constexpr std::size_t kMaxIndexInstances = 6;

struct SearchServiceConfig {
  std::filesystem::path data_dir;
  // Always left out of every scope.
  std::vector<std::filesystem::path> fixed_exclusions;
  // Left out unless a root of the scope lies inside them.
  std::vector<std::filesystem::path> protected_folders;
  std::shared_ptr<everything::EverythingManager> everything;  // none: no Everything back end
  ClockFn clock;                 // of the index instances; the steady clock when empty
  BlockingExecutor executor;     // where background index workers run; the blocking pool when empty
};

class SearchService final : public IndexJobControl {
 public:
  explicit SearchService(SearchServiceConfig config);

  // Index job control of the access runtime: index work stops at its next
  // check and the next search starts again from a full build.
  void cancel_index_jobs() override;
  void clear_index_job_queue() override;
  // At shutdown: the gate is stopped, the preparation's flag set and the
  // Everything instances stopped; no index work runs afterwards.
  void shut_down_index_worker() override;

  // The instance of a scoped identity (its cache file path), reused while
  // it is among the six most recently used, else made anew.
  IndexInstancePtr instance_for(const std::filesystem::path& identity_path);
  // Drops every scoped instance (the clear command).
  void drop_scoped_instances();

  const std::filesystem::path data_dir;
  const std::filesystem::path search_indexes_dir;  // data_dir / "search-indexes"
  const std::vector<std::filesystem::path> fixed_exclusions;
  const std::vector<std::filesystem::path> protected_folders;
  const std::shared_ptr<IndexGate> gate = std::make_shared<IndexGate>();
  const IndexInstancePtr default_instance;  // cache file-name-index.json
  // One search at a time, the window's included.
  const std::shared_ptr<async::AsyncSemaphore> search_permit = async::AsyncSemaphore::create(1);
  const std::shared_ptr<everything::EverythingManager> everything;
  const ClockFn clock;
  const BlockingExecutor executor;

 private:
  Mutex instances_mu_;
  std::deque<std::pair<std::filesystem::path, IndexInstancePtr>> instances_ GUARDED_BY(instances_mu_);
};

// Makes the search service of `runtime` (its data folder, protected
// folders and Everything folders) and installs it as the runtime's index
// job control. Without an Everything folder (none was found at opening,
// or VELK_CONNECTOR_DISABLE_EVERYTHING is set) there is no Everything back
// end.
std::shared_ptr<SearchService> install_search_service(AccessRuntime& runtime);
// The same with the parts given (tests).
std::shared_ptr<SearchService> install_search_service(AccessRuntime& runtime, SearchServiceConfig config);

// The service installed in `runtime`, or none.
std::shared_ptr<SearchService> search_service_of(const AccessRuntime& runtime);

// Asks every index instance to drop its build and continuations (the next
// call starts over) and lets a claimed worker stop.
void cancel_worker_jobs(IndexInstance& instance);

}  // namespace qv::search
