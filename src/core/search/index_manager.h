// The built-in file-name index: one IndexInstance per index identity (a
// scope's roots and excluded folders), brought up to date one bounded
// build slice per call and answering name queries from its snapshot.
//
// A call never waits for a whole build. While a build runs, answers come
// from the last published snapshot (or the cache file's), marked
// `scanning` with a retry hint, and only when that gives nothing are the
// running build's best candidates checked. Roots are watched for changes;
// a change starts a partial build of the changed roots once 15 s have
// passed since the last build started, a change of a root folder's own
// time at once.
//
// Locks: the state lock is held for a whole call except the final cache
// save; the save lock only by the save; `reset_requested` is an atomic
// flag written without any lock.
#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/base/mutex.h"
#include "core/base/watch.h"
#include "core/files/guard.h"
#include "core/search/index_build.h"
#include "core/search/index_query.h"
#include "core/search/types.h"

namespace qv::search {

// One candidate that Everything found, relative to its root.
struct ScopeHit {
  std::optional<std::uint64_t> modified_ms;
  std::string path;
  std::uint32_t root_index = 0;
  bool is_directory = false;
};

// One saved continuation of an Everything query (kept by the scope search).
struct SearchCursor {
  std::string cursor;  // "ev-" + 43 characters
  Clock::time_point expires;
  ScopePtr scope;
  std::shared_ptr<const std::vector<ScopeHit>> hits;
  std::uint64_t fingerprint = 0;
  std::string backend;
  std::size_t offset = 0;
  bool complete = false;
};

class IndexInstance {
 public:
  explicit IndexInstance(std::filesystem::path cache_path, ClockFn clock = {});

  const std::filesystem::path& cache_path() const { return cache_path_; }
  Clock::time_point now() const { return clock_(); }
  const ClockFn& clock() const { return clock_; }

  Mutex state_lock;
  FileNameIndex index GUARDED_BY(state_lock);

  Mutex everything_cursors_lock;
  std::deque<SearchCursor> everything_cursors GUARDED_BY(everything_cursors_lock);  // at most 16

  // Held across a cache save; taken before the state lock.
  Mutex save_lock ACQUIRED_BEFORE(state_lock);
  // Set by cancel_worker_jobs; read and cleared by the next manager call.
  std::atomic<bool> reset_requested{false};

 private:
  std::filesystem::path cache_path_;
  ClockFn clock_;
};
using IndexInstancePtr = std::shared_ptr<IndexInstance>;

// Turns an entry into a hit after checking it on disk and against the
// caller's rights, or gives none.
using HitBuilder = std::function<std::optional<SearchHit>(const EntryView&, const Scope&)>;

// Every root folder absolute (else invalid_request), in its canonical long
// form where it has one; the excluded folders as given and canonical,
// sorted by components without duplicates.
SearchResult<Scope> build_index_scope(const files::RootMap& roots, const std::vector<std::filesystem::path>& excluded);

// One manager call answering a search: at most one build slice, then the
// page of hits from `offset` (or a continuation's). Errors: access_changed
// (cancelled), invalid_request, cursor_expired, busy (no random source for
// a continuation).
SearchResult<IndexPage> search_file_name_index(IndexInstance& instance, const files::RootMap& roots,
                                               const std::vector<std::filesystem::path>& excluded,
                                               const SearchRequest& request, const std::atomic<bool>* cancel,
                                               const HitBuilder& hit_builder);

// The same call answering only the states and flags: no hits, no cursor.
SearchResult<IndexPage> run_file_name_index(IndexInstance& instance, const files::RootMap& roots,
                                            const std::vector<std::filesystem::path>& excluded,
                                            const SearchRequest& request, const std::atomic<bool>* cancel);

// Writes the instance's cache file for `snapshot` when it is still the
// published one and neither a reset nor `cancel` was asked; failures are
// dropped. The caller must not hold the state lock.
void save_index_cache(IndexInstance& instance, const ScopePtr& scope, const SnapshotPtr& snapshot,
                      const std::atomic<bool>* cancel);

// A change watch for a local root; none for a network root or when the
// system refuses.
std::optional<platform::DirWatch> open_root_change_watch(const std::filesystem::path& root);

// The claim of a running build for the background worker: a token when the
// state lock was free, no reset or cancel is pending, a build exists and no
// worker holds it. The worker stops once the build holds another token.
std::shared_ptr<const void> claim_index_build(IndexInstance& instance, const std::atomic<bool>* cancel);

// The gate that index work holds while it works: searches, worker slices,
// preparation passes and the maintenance commands exclude each other by it.
// Taken before an instance's state lock.
struct IndexGate {
  Mutex mutex;
  // Set and replaced by each preparation run and by a clear.
  std::shared_ptr<std::atomic<bool>> index_cancel_flag GUARDED_BY(mutex) = std::make_shared<std::atomic<bool>>(false);
  // Set at shutdown; from then on index work does nothing.
  bool index_stopped GUARDED_BY(mutex) = false;
  // Bumped (outside `mutex`) each time a background worker or a
  // preparation run stops, its build finished or given up: whoever waits
  // for the index to stop scanning waits on it.
  WatchSignal work_ended;
};

// Finishes a claimed build between searches: one slice at a time under
// the gate and the state lock, 15 ms apart, then the cache save. Stops
// when the gate is stopped, a reset is pending, the build is gone or
// belongs to another worker, or `cancel` is set.
void run_index_worker(std::shared_ptr<IndexGate> gate, IndexInstancePtr instance, std::shared_ptr<const void> token,
                      std::shared_ptr<std::atomic<bool>> cancel);

// Starts run_index_worker on `executor` (the blocking pool) and returns.
using BlockingExecutor = std::function<void(std::function<void()>)>;
void spawn_index_worker(const BlockingExecutor& executor, std::shared_ptr<IndexGate> gate, IndexInstancePtr instance,
                        std::shared_ptr<const void> token, std::shared_ptr<std::atomic<bool>> cancel);

}  // namespace qv::search
