/*
 * Carries one file-name search from the single slot to the start of its background index workers.
 * spawn_search_task takes the slot and hands the work to the blocking pool, where run_search_task
 * settles the caller's roots, searches them and joins the results into one page. The rights are
 * read before the search and asked again after it, since they can change while it runs. Index
 * builds are claimed after that second check and started last.
 */
#include "core/search/search_task.h"

#include <shared_mutex>

#include "core/access/root_maps.h"
#include "core/base/blocking.h"
#include "core/files/components.h"
#include "core/search/maintenance.h"
#include "core/search/page.h"
#include "core/search/scope_search.h"
#include "core/search/scopes.h"
#include "core/search/service.h"

namespace qv::search {

namespace {

const stores::AgentTokenScopes& scopes_of(const stores::AgentTokenRecord& t) { return t.scopes; }

}  // namespace

SearchResult<IndexPage> run_search_task(const SearchRequest& request, const SearchCaller& caller,
                                        const std::shared_ptr<access::AccessRuntime>& runtime) {
  auto service = search_service_of(*runtime);
  if (!service) return search_error(SearchErrorKind::unavailable);
  // Held until the return. shut_down_index_worker takes the same mutex, so it waits for a running
  // search to end before it stops the gate.
  MutexLock gate(service->gate->mutex);

  const std::optional<stores::AgentTokenRecord>& token = caller.token;
  // Taken before the roots are read, so that an access change between these two steps is noticed
  // as well. The state lock ends with the block; from there on this flag alone tells whether the
  // access state was replaced during the search.
  access::GenerationFlag generation;
  {
    auto st = runtime->state.read();
    if (!st->policy) return search_error(SearchErrorKind::access_denied);
    generation = st->generation;
  }
  if (token && !scopes_of(*token).search) return search_error(SearchErrorKind::access_denied);

  // The roots the caller may search: the policy's, or the token's own
  // effective folders (a sub-folder of a root when the token names one).
  auto base = access::authorized_roots_for_operation(*runtime, files::FileOperation::search);
  if (!base || base->empty()) return search_error(SearchErrorKind::access_denied);
  files::RootMap search_map = *base;
  bool narrowed = false;
  if (token) {
    auto own = access::read_effective_token_roots(*runtime, *token, files::FileOperation::search);
    if (!own || own->empty()) return search_error(SearchErrorKind::access_denied);
    // Compared before the move below empties `own`. With base roots docs and work, a token that
    // reaches only docs is narrowed; one that reaches both with the same folders is not, and
    // shares the default index.
    narrowed = *own != *base;
    search_map = std::move(*own);
  }
  const files::RootMap all_roots = search_map;
  if (request.root) {
    auto it = search_map.find(*request.root);
    if (it == search_map.end()) return search_error(SearchErrorKind::unknown_root);
    search_map = files::RootMap{*it};
  }
  if (index_is_cleared(*runtime->index_clear_state.read())) return search_error(SearchErrorKind::index_cleared);
  if (service->gate->index_stopped) return search_error(SearchErrorKind::access_changed);

  // A requested root wins over the token's label: `docs` gives the label `docs`, narrowed or not.
  // The identity hash also takes in the folders, so a token whose docs is a sub-folder still gets
  // an instance of its own.
  std::optional<std::string> label;
  if (request.root) label = *request.root;
  else if (narrowed) label = kLabelScopedToken;
  IndexInstancePtr instance = index_instance_identity(*service, search_map, label);

  files::RootMap local_map, network_map;
  for (const auto& entry : search_map) (files::is_unc_path(entry.second) ? network_map : local_map).insert(entry);

  HitContext ctx{runtime.get(), token, generation.get()};
  std::vector<IndexInstancePtr> work_list;
  SearchResult<IndexPage> page = search_error(SearchErrorKind::unavailable);
  // Only a first page is split in two. A mixed search that comes with a cursor takes the next
  // branch, which searches the whole map through one built-in index.
  if (!network_map.empty() && !local_map.empty() && !request.cursor) {
    auto local = search_roots(*service, instance, local_map, all_roots, request, ctx);
    if (!local) return search_error(local.error());
    IndexInstancePtr net_instance =
        index_instance_identity(*service, network_map, std::string(kLabelNetworkRoots));
    auto net = search_file_name_index(*net_instance, network_map, collect_excluded_folders(*service, network_map),
                                      request, ctx.cancel, [ctx](const EntryView& e, const Scope& s) {
                                        return build_scope_hit(e, s, ctx);
                                      });
    if (!net) return search_error(net.error());
    // Copied into the work list before the merge moves the local page away.
    if (local->background) work_list.push_back(local->background);
    if (net->scanning) work_list.push_back(net_instance);
    page = merge_search_pages(std::move(*local), std::move(*net),
                              static_cast<std::uint32_t>(request.limit.value_or(kDefaultLimit)));
  } else if (!network_map.empty()) {
    page = search_file_name_index(*instance, search_map, collect_excluded_folders(*service, search_map), request,
                                  ctx.cancel,
                                  [ctx](const EntryView& e, const Scope& s) { return build_scope_hit(e, s, ctx); });
    if (!page) return page;
    if (page->backend == kBackendBuiltIn && page->scanning) work_list.push_back(instance);
  } else {
    page = search_roots(*service, instance, search_map, all_roots, request, ctx);
    if (!page) return page;
    if (page->background) work_list.push_back(page->background);
  }
  page->background.reset();

  std::vector<std::pair<IndexInstancePtr, std::shared_ptr<const void>>> claimed;
  {
    // Held over the check, the recorded state and the claims, so that a writer of this gate cannot
    // come between them.
    ReaderLock recheck(runtime->request_gate);
    if (token) {
      // A token without a re-check function is treated like a revoked one.
      auto again = caller.recheck ? caller.recheck() : std::nullopt;
      if (!again) return search_error(SearchErrorKind::unauthorized);
      if (!scopes_of(*again).search) return search_error(SearchErrorKind::access_denied);
    }
    if (generation->load()) return search_error(SearchErrorKind::access_changed);
    // Recorded only for a page that speaks for all authorized roots; a single root, a later page
    // or a narrowed token would show just a part.
    if (!request.root && !request.cursor && !narrowed && (page->complete || page->scanning))
      record_index_state(*runtime, *page);
    if (page->scanning)
      for (const auto& inst : work_list)
        if (auto t = claim_index_build(*inst, generation.get())) claimed.emplace_back(inst, std::move(t));
  }
  for (auto& [inst, t] : claimed) spawn_index_worker(service->executor, service->gate, inst, t, generation);
  return page;
}

boost::asio::awaitable<SearchResult<IndexPage>> spawn_search_task(SearchRequest request, SearchCaller caller,
                                                                  std::shared_ptr<access::AccessRuntime> runtime) {
  auto service = runtime ? search_service_of(*runtime) : nullptr;
  if (!service) co_return search_error(SearchErrorKind::unavailable);
  auto permit = service->search_permit->try_acquire();
  if (!permit) co_return search_error(SearchErrorKind::busy);
  auto job = [request = std::move(request), caller = std::move(caller), runtime = std::move(runtime),
              permit = std::make_shared<async::Permit>(std::move(*permit))]() mutable {
    auto out = run_search_task(request, caller, runtime);
    // Given back before the waiting coroutine goes on, so a caller that searches again at once
    // does not meet its own permit.
    permit->release();
    return out;
  };
  auto done = co_await async::run_blocking(std::move(job));
  if (!done) co_return search_error(SearchErrorKind::unavailable);
  co_return std::move(*done);
}

}  // namespace qv::search
