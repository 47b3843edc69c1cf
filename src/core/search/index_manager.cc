/*
 * Answers file-name queries from an in-memory snapshot and keeps that snapshot current in small
 * steps. A call takes the state lock, resolves scope and query, replaces the index if the scope
 * differs, collects signs of change, and may start a build or run one slice before it fills a
 * page. A snapshot finished by that slice is saved after the state lock is released. A background
 * worker can claim the build with a token and advance it between calls, which then run no slices
 * themselves. Where several locks are held, the order is gate, save, state.
 */
#include "core/search/index_manager.h"

#include <algorithm>
#include <thread>

#include "core/files/canonical.h"
#include "core/files/components.h"
#include "core/search/index_cache.h"
#include "core/search/page.h"
#include "core/base/encoding.h"
#include "platform/random.h"

namespace qv::search {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kRecheck = 15s;
constexpr auto kContinuationLife = 300s;
constexpr std::size_t kMaxContinuations = 128;

bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

bool in_set(const std::set<std::uint64_t>& s, std::uint32_t i) { return s.count(i) != 0; }

// Starts a build (full or of the changed roots) and resets what it
// invalidates.
void start_build(FileNameIndex& ix, const std::vector<std::optional<std::uint64_t>>& stamps, bool reset,
                 bool refresh, Clock::time_point now) {
  // Joins the roots their watches reported with those whose stamp differs; a stamp that appears or
  // disappears counts as a difference.
  std::set<std::uint32_t> changed = ix.changed_roots;
  const std::size_t common = std::min(stamps.size(), ix.stamps.size());
  for (std::size_t i = 0; i < common; ++i)
    if (stamps[i] != ix.stamps[i]) changed.insert(static_cast<std::uint32_t>(i));
  ix.changed_roots.clear();
  ix.next_check = now + kRecheck;

  const std::size_t roots = ix.scope->roots.size();
  IndexBuild b;
  // Without a known change, on a reset or refresh, or with nothing published, all roots are
  // walked. With three roots and only root 1 changed, the queue is just 1.
  if (changed.empty() || reset || refresh || !ix.published) {
    for (std::size_t i = 0; i < roots; ++i) b.root_queue.push_back(static_cast<std::uint32_t>(i));
  } else {
    for (std::uint32_t i : changed)
      if (i < roots) b.root_queue.push_back(i);
  }
  b.priority_folders = plan_priority_folders(*ix.scope, b.root_queue);
  // The new snapshot will replace the published one as a whole, so roots that are not walked must
  // bring their entries and incomplete marks along.
  if (ix.published && b.root_queue.size() < roots) {
    // A partial build keeps the other roots' entries as they are.
    const std::set<std::uint32_t> queued(b.root_queue.begin(), b.root_queue.end());
    const EntryList& old = ix.published->entries;
    for (std::size_t i = 0; i < old.size(); ++i) {
      const EntryView e = old[i];
      if (!queued.count(e.root)) b.entries.push(e);
    }
    for (std::uint64_t r : ix.published->incomplete_roots)
      if (r > std::numeric_limits<std::uint32_t>::max() || !queued.count(static_cast<std::uint32_t>(r)))
        b.incomplete_roots.insert(r);
  }
  ix.build = std::move(b);
  // Continuations hold offsets into the published entries, which this build is going to replace.
  ix.continuations.clear();
  ix.stamps = stamps;
  // Says that a build for these stamps has been started, not that it is done; describe() therefore
  // looks at `build` as well.
  ix.fresh = true;
}

// The per-root states, flags and retry hint shared by both answer forms.
void describe(const FileNameIndex& ix, const IndexQuery& q, IndexPage& page) {
  page.scanning = ix.build.has_value() || !ix.fresh;
  if (page.scanning) page.retry_after_ms = kRetryAfterMs;
  const Scope& scope = *ix.scope;
  static const std::set<std::uint64_t> kNone;
  const auto& published_incomplete = ix.published ? ix.published->incomplete_roots : kNone;
  for (std::uint32_t i = 0; i < scope.roots.size(); ++i) {
    const char* state;
    // With no build running, a root that is not partial is queued if the index is stale and ready
    // otherwise.
    if (!ix.build) {
      state = in_set(published_incomplete, i) ? kStatePartial : page.scanning ? kStateQueued : kStateReady;
    } else {
      const IndexBuild& b = *ix.build;
      // The order of these tests matters: a root counts as finished, partial or ready, only when
      // it is neither waiting nor being walked.
      if (std::find(b.root_queue.begin(), b.root_queue.end(), i) != b.root_queue.end()) state = kStateQueued;
      else if (b.current_root == i) state = kStateIndexing;
      else if (in_set(b.incomplete_roots, i)) state = kStatePartial;
      else state = kStateReady;
    }
    page.scopes.push_back({scope.roots[i].first, state});
  }
  if (!ix.published || page.scanning) page.complete = false;
  else if (q.root) page.complete = !in_set(published_incomplete, *q.root);
  else page.complete = published_incomplete.empty();
}

// The range includes its start and excludes its end: since 100 and before 200 accept 100 and 199
// but not 200. A hit without a time fails either bound.
bool hit_in_range(const IndexQuery& q, const SearchHit& hit) {
  if (q.modified_since && (!hit.modified_ms || *hit.modified_ms < *q.modified_since)) return false;
  if (q.modified_before && (!hit.modified_ms || *hit.modified_ms >= *q.modified_before)) return false;
  return true;
}

enum class Offer { added, skipped, refused };

// The hit builder, the time check against the hit's own time, the page.
Offer offer(const EntryView& e, const Scope& scope, const IndexQuery& q, const HitBuilder& builder, IndexPage& page,
            std::size_t& budget, bool* complete) {
  auto hit = builder(e, scope);
  if (!hit) return Offer::skipped;
  if (!hit_in_range(q, *hit)) {
    // The entry matched but its hit's time is out of range, so the page can no longer claim to be
    // complete. Candidates of a running build pass null, as describe() has already cleared the
    // flag then.
    if (complete) *complete = false;
    return Offer::skipped;
  }
  return push_page_hit(page, std::move(*hit), q.limit, budget) ? Offer::added : Offer::refused;
}

// Walks the published entries from `offset`, and turns to the running build only if that added no
// hit. Expects the state lock to be held, since it reads the build and edits the continuations.
SearchResult<IndexPage> search_index_entries(FileNameIndex& ix, const IndexQuery& q, std::uint64_t fingerprint,
                                             std::size_t offset, const std::atomic<bool>* cancel,
                                             const HitBuilder& builder, const ClockFn& clock) {
  IndexPage page;
  describe(ix, q, page);
  std::size_t budget = kPageBudgetStart;
  std::optional<std::size_t> stop_at;
  bool added = false;
  if (ix.published) {
    const EntryList& entries = ix.published->entries;
    const bool by_name = !q.name.empty() && entries.searchable_by_name();
    for (std::size_t i = offset; i < entries.size(); ++i) {
      if (cancelled(cancel)) return search_error(SearchErrorKind::access_changed);
      if (by_name) {
        auto next = entries.next_name_match(q.name, i);  // no entry before it holds the name
        if (!next) break;
        // The jump only finds the name; the entry still goes through the full query test below.
        i = *next;
      }
      const EntryView e = entries[i];
      if (!entry_matches_query(q, e)) continue;
      Offer o = offer(e, *ix.scope, q, builder, page, budget, &page.complete);
      if (o == Offer::refused) {
        // Keeps the refused entry's own index, so the next page starts with it and nothing is
        // skipped.
        stop_at = i;
        break;
      }
      added = added || o == Offer::added;
    }
  }
  if (!added && ix.build) {
    // The running build's newest 4 x limit candidates, in entry order.
    const EntryList& building = ix.build->entries;
    // Keeping more than a page leaves room for candidates the builder turns down; a limit of 50
    // keeps 200.
    const std::size_t keep = static_cast<std::size_t>(q.limit) * 4;
    auto worse = [&](std::size_t a, std::size_t b) { return compare_entries(building[a], building[b]) < 0; };
    std::vector<std::size_t> best;  // a max-heap by entry order: the worst kept candidate on top
    for (std::size_t i = 0; i < building.size(); ++i) {
      if (cancelled(cancel)) return search_error(SearchErrorKind::access_changed);
      if (!entry_matches_query(q, building[i])) continue;
      if (best.size() < keep) {
        best.push_back(i);
        std::push_heap(best.begin(), best.end(), worse);
      } else if (compare_entries(building[i], building[best.front()]) < 0) {
        std::pop_heap(best.begin(), best.end(), worse);
        best.back() = i;
        std::push_heap(best.begin(), best.end(), worse);
      }
    }
    // A heap is only partly ordered; sorting with the same comparison puts the first in entry
    // order at the front.
    std::sort(best.begin(), best.end(), worse);
    for (std::size_t i : best) {
      if (cancelled(cancel)) return search_error(SearchErrorKind::access_changed);
      if (offer(building[i], *ix.scope, q, builder, page, budget, nullptr) == Offer::refused) break;
    }
  }
  if (cancelled(cancel)) return search_error(SearchErrorKind::access_changed);
  // No cursor while scanning: a new snapshot may be published before the next call, and the offset
  // would then point at another entry.
  if (stop_at && !page.scanning) {
    const Clock::time_point now = clock();
    std::uint8_t bytes[16];
    if (!platform::fill_random(bytes)) return search_error(SearchErrorKind::busy);
    std::erase_if(ix.continuations, [&](const IndexContinuation& c) { return c.expires <= now; });
    // Expired continuations go first; if the list is still full, the front one, added earliest,
    // makes room.
    if (ix.continuations.size() >= kMaxContinuations) ix.continuations.pop_front();
    IndexContinuation c;
    c.cursor = hex_lower(std::span<const std::uint8_t>(bytes, 16));
    c.expires = now + kContinuationLife;
    // Ties the cursor to its query, so it cannot be used to continue a different one.
    c.fingerprint = fingerprint;
    c.offset = *stop_at;
    page.next_cursor = c.cursor;
    ix.continuations.push_back(std::move(c));
  }
  page.backend = kBackendBuiltIn;
  return page;
}

SearchResult<IndexPage> index_status(FileNameIndex& ix, const IndexQuery& q, const std::atomic<bool>* cancel) {
  IndexPage page;
  describe(ix, q, page);
  if (cancelled(cancel)) return search_error(SearchErrorKind::access_changed);
  page.backend = kBackendBuiltIn;
  return page;
}

// Shared by both public calls; a null `builder` asks for states only. Lock, scope and build
// handling are the same for both, so a status call also moves the index forward.
SearchResult<IndexPage> manager_call(IndexInstance& inst, const files::RootMap& roots, const std::vector<fs::path>& excluded,
                                     const SearchRequest& req, const std::atomic<bool>* cancel,
                                     const HitBuilder* builder) {
  if (cancelled(cancel)) return search_error(SearchErrorKind::access_changed);
  MutexLock lock(inst.state_lock);
  // Asked again because waiting for the lock can take long enough for the caller to give up.
  if (cancelled(cancel)) return search_error(SearchErrorKind::access_changed);
  auto scope = build_index_scope(roots, excluded);
  if (!scope) return search_error(scope.error());
  auto query = build_index_query(req, *scope);
  if (!query) return search_error(query.error());

  std::vector<std::optional<std::uint64_t>> stamps;
  stamps.reserve(scope->roots.size());
  // Stamps are taken here because `*scope` may be moved into the index further down.
  for (const auto& root : scope->roots) stamps.push_back(root_stamp(root.second));
  const Clock::time_point now = inst.now();
  // Reads and clears in one step, so a request made just afterwards stays set for the next call.
  // It comes after the validation, so an invalid request does not use it up.
  const bool reset = inst.reset_requested.exchange(false);

  FileNameIndex& ix = inst.index;
  if (!ix.scope || !same_index_scope(*ix.scope, *scope)) {
    // Drops the build, watches and continuations together, as they all refer to the old scope's
    // root numbers.
    ix = FileNameIndex{};
    ix.scope = std::make_shared<const Scope>(std::move(*scope));
    // One slot per root, empty where no watch could be opened, so that a slot's position is the
    // root number. Watches are opened before the cache is loaded, so changes made meanwhile are
    // noticed.
    for (const auto& root : ix.scope->roots) ix.watches.push_back(open_root_change_watch(root.second));
    if (auto cached = load_index_cache(inst.cache_path(), *ix.scope)) {
      ix.published = std::make_shared<const Snapshot>(std::move(*cached));
    }
    ix.stamps = stamps;
  }
  for (std::uint32_t i = 0; i < ix.watches.size(); ++i)
    if (ix.watches[i] && ix.watches[i]->poll()) ix.changed_roots.insert(i);
  // Either sign makes the index stale, but only a reset drops a running build; after a changed
  // stamp it may go on.
  if (reset || stamps != ix.stamps) {
    ix.continuations.clear();
    ix.fresh = false;
    if (reset) ix.build.reset();
  }
  const std::uint64_t fingerprint = index_query_fingerprint(*query);

  std::size_t offset = 0;
  SnapshotPtr completed;
  // A cursor call neither starts nor advances a build, so the entries its offset refers to stay in
  // place. The continuation is not removed, so the same page can be asked for again until it
  // expires.
  if (req.cursor) {
    auto it = std::find_if(ix.continuations.begin(), ix.continuations.end(), [&](const IndexContinuation& c) {
      return c.cursor == *req.cursor && c.fingerprint == fingerprint && c.expires > now;
    });
    if (it == ix.continuations.end()) return search_error(SearchErrorKind::cursor_expired);
    offset = it->offset;
  } else {
    if (!ix.build) {
      // Watched changes wait for the recheck time unless the index is stale or a refresh is asked.
      // After a build started at 100 s, a change reported at 105 s is picked up by the first call
      // from 115 s on.
      const bool due = ix.changed_roots.empty()
                           ? (req.refresh || !ix.fresh)
                           : (!ix.next_check || req.refresh || !ix.fresh || now >= *ix.next_check);
      if (due) start_build(ix, stamps, reset, req.refresh, now);
    }
    // A build with a token belongs to the worker, and this call only answers from it.
    if (ix.build && !ix.build->worker_token) {
      switch (build_index_snapshot(ix, cancel, inst.clock())) {
        case SliceResult::cancelled: return search_error(SearchErrorKind::access_changed);
        case SliceResult::finished: completed = ix.published; break;
        case SliceResult::not_finished: break;
      }
    }
  }
  auto page = builder ? search_index_entries(ix, *query, fingerprint, offset, cancel, *builder, inst.clock())
                      : index_status(ix, *query, cancel);
  // Copied under the lock, because another call may replace the index as soon as it is released.
  const ScopePtr saved_scope = ix.scope;
  lock.unlock();
  // save_index_cache() takes the state lock itself, so calling it before the unlock would
  // deadlock.
  if (completed) save_index_cache(inst, saved_scope, completed, cancel);
  return page;
}

}  // namespace

IndexInstance::IndexInstance(fs::path cache_path, ClockFn clock)
    : cache_path_(std::move(cache_path)), clock_(clock ? std::move(clock) : ClockFn([] { return Clock::now(); })) {}

SearchResult<Scope> build_index_scope(const files::RootMap& roots, const std::vector<fs::path>& excluded) {
  Scope s;
  for (const auto& [alias, folder] : roots) {
    if (!files::is_absolute_path(files::path_text(folder), files::kHostPathStyle)) return search_error(SearchErrorKind::invalid_request);
    s.roots.emplace_back(alias, files::canonical_long_path(folder).value_or(folder));
  }
  for (const auto& e : excluded) {
    s.excluded.push_back(e);
    // Keeps both spellings, so an exclusion is listed under the given path and the canonical one.
    if (auto c = files::canonical_path(e)) s.excluded.push_back(std::move(*c));
  }
  // unique() removes only neighbouring duplicates, so the sort must come first. It also makes the
  // result independent of the order in which folders were given.
  std::sort(s.excluded.begin(), s.excluded.end());
  s.excluded.erase(std::unique(s.excluded.begin(), s.excluded.end()), s.excluded.end());
  return s;
}

SearchResult<IndexPage> search_file_name_index(IndexInstance& instance, const files::RootMap& roots,
                                               const std::vector<fs::path>& excluded, const SearchRequest& request,
                                               const std::atomic<bool>* cancel, const HitBuilder& hit_builder) {
  return manager_call(instance, roots, excluded, request, cancel, &hit_builder);
}

SearchResult<IndexPage> run_file_name_index(IndexInstance& instance, const files::RootMap& roots,
                                            const std::vector<fs::path>& excluded, const SearchRequest& request,
                                            const std::atomic<bool>* cancel) {
  return manager_call(instance, roots, excluded, request, cancel, nullptr);
}

void save_index_cache(IndexInstance& instance, const ScopePtr& scope, const SnapshotPtr& snapshot,
                      const std::atomic<bool>* cancel) {
  // Held through the write, so saves run one after another. If a newer snapshot is published
  // during this write, its own save waits and lands last. The state lock is held only for the
  // comparison, so searches need not wait for the disk.
  MutexLock save(instance.save_lock);
  {
    MutexLock state(instance.state_lock);
    if (!snapshot || instance.index.published != snapshot) return;
  }
  if (instance.reset_requested.load() || cancelled(cancel) || !scope) return;
  (void)write_index_cache_file(instance.cache_path(), *scope, *snapshot);
}

std::optional<platform::DirWatch> open_root_change_watch(const fs::path& root) {
  if (files::is_unc_path(root)) return std::nullopt;
  auto w = platform::DirWatch::open(root);
  if (!w) return std::nullopt;
  return std::move(*w);
}

std::shared_ptr<const void> claim_index_build(IndexInstance& instance, const std::atomic<bool>* cancel) {
  // Gives up instead of waiting when a call or worker holds the state.
  if (!instance.state_lock.try_lock()) return nullptr;
  MutexLock lock(instance.state_lock, std::adopt_lock);
  FileNameIndex& ix = instance.index;
  if (instance.reset_requested.load() || cancelled(cancel) || !ix.build || ix.build->worker_token) return nullptr;
  // Only the pointer's identity matters, not the number. While the worker keeps its copy, the
  // address cannot be reused for another claim.
  auto token = std::make_shared<int>(0);
  ix.build->worker_token = token;
  return token;
}

void run_index_worker(std::shared_ptr<IndexGate> gate, IndexInstancePtr instance, std::shared_ptr<const void> token,
                      std::shared_ptr<std::atomic<bool>> cancel) {
  // Its destructor signals on each way out. As it is declared before the loop's locks, those are
  // released before the bump.
  struct Ended {
    IndexGate& gate;
    ~Ended() { gate.work_ended.bump(); }
  } ended{*gate};
  while (true) {
    MutexLock gate_lock(gate->mutex);
    if (gate->index_stopped) return;
    MutexLock state(instance->state_lock);
    FileNameIndex& ix = instance->index;
    // Checked anew in each round, since calls that ran during the pause may have reset, replaced
    // or dropped the build.
    if (instance->reset_requested.load() || !ix.build || ix.build->worker_token != token) return;
    const SliceResult r = build_index_snapshot(ix, cancel.get(), instance->clock());
    if (r == SliceResult::cancelled) return;
    if (r == SliceResult::finished) {
      const ScopePtr scope = ix.scope;
      const SnapshotPtr snap = ix.published;
      // Released for the save, which locks the state again; the gate stays held until the file is
      // written.
      state.unlock();
      save_index_cache(*instance, scope, snap, cancel.get());
      return;
    }
    // Both locks must go before the sleep, or they would be held through it and no search could
    // get in between slices.
    state.unlock();
    gate_lock.unlock();
    std::this_thread::sleep_for(15ms);
  }
}

void spawn_index_worker(const BlockingExecutor& executor, std::shared_ptr<IndexGate> gate, IndexInstancePtr instance,
                        std::shared_ptr<const void> token, std::shared_ptr<std::atomic<bool>> cancel) {
  // The task owns its shared pointers, so gate and instance live as long as it needs them. It is
  // mutable so that they can be moved on into the worker.
  executor([gate = std::move(gate), instance = std::move(instance), token = std::move(token),
            cancel = std::move(cancel)]() mutable {
    run_index_worker(std::move(gate), std::move(instance), std::move(token), std::move(cancel));
  });
}

}  // namespace qv::search
