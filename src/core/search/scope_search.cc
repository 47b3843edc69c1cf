#include "core/search/scope_search.h"

#include <algorithm>
#include <set>

#include "core/access/authorize.h"
#include "core/search/everything/manager.h"
#include "core/files/canonical.h"
#include "core/files/components.h"
#include "core/files/relative_path.h"
#include "core/files/write_temps.h"
#include "core/search/page.h"
#include "core/search/scopes.h"
#include "core/base/secrets.h"
#include "platform/fs.h"

namespace qv::search {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kCursorLife = 300s;
constexpr std::size_t kMaxEverythingCursors = 16;

bool cancelled(const std::atomic<bool>* c) { return c && c->load(); }

// The relative text as a path below a folder.
fs::path joined(const fs::path& folder, std::string_view rel) {
  fs::path r = files::path_from_text(rel);
  r.make_preferred();
  return folder / r;
}

std::optional<std::uint64_t> time_of(const platform::FileMeta& m) {
  if (m.modified_ms < 0) return std::nullopt;
  return static_cast<std::uint64_t>(m.modified_ms);
}

bool is_link(const platform::FileMeta& m) { return m.kind == platform::FileKind::symlink; }

bool under_any(const fs::path& p, const std::vector<fs::path>& folders) {
  return std::any_of(folders.begin(), folders.end(),
                     [&](const fs::path& f) { return files::path_starts_with_ignore_case(p, f); });
}

std::vector<fs::path> folders_of(const files::RootMap& roots) {
  std::vector<fs::path> out;
  for (const auto& [alias, folder] : roots) out.push_back(folder);
  return out;
}

// Part of the road that both forms share: the Everything answer or the
// decision to use the built-in index.
struct EverythingPage {
  IndexPage page;
  std::shared_ptr<const std::vector<ScopeHit>> hits;
  std::size_t offset = 0;
  bool indexing = false;
};

void set_states(IndexPage& page, const Scope& scope, const char* state) {
  for (const auto& root : scope.roots) page.scopes.push_back({root.first, state});
}

// Candidates of Everything's rows: below a root, outside the excluded
// folders, authorized, on disk, not a link, matching the query; once each.
SearchResult<std::vector<ScopeHit>> collect_candidates(const std::vector<fs::path>& paths, const Scope& scope,
                                                       const IndexQuery& query, const HitContext& ctx) {
  std::vector<ScopeHit> out;
  std::set<std::pair<std::uint32_t, std::string>> seen;
  for (const fs::path& p : paths) {
    for (std::uint32_t i = 0; i < scope.roots.size(); ++i) {
      if (cancelled(ctx.cancel)) return search_error(SearchErrorKind::access_changed);
      const auto& [alias, folder] = scope.roots[i];
      if (!files::is_absolute_path(files::path_text(p), files::kHostPathStyle) || !files::path_starts_with_ignore_case(p, folder)) continue;
      if (under_any(p, scope.excluded)) continue;
      auto rel = files::index_relative_path(files::strip_leading_components(p, files::component_count(folder)));
      if (!rel || !hit_is_authorized(ctx, alias, *rel)) continue;
      auto meta = platform::symlink_metadata(p);
      if (!meta || is_link(*meta)) continue;
      if (files::hidden_from_agents(files::path_text(p.filename()), meta->kind == platform::FileKind::directory)) continue;
      ScopeHit h{time_of(*meta), *rel, i, meta->kind == platform::FileKind::directory};
      if (!entry_matches_query(query, EntryView{h.path, h.root_index, h.is_directory, h.modified_ms})) continue;
      if (!seen.emplace(i, h.path).second) continue;
      out.push_back(std::move(h));
    }
  }
  return out;
}

// A candidate checked on disk again, as a hit; none to skip it.
std::optional<SearchHit> recheck(const ScopeHit& c, const Scope& scope, const IndexQuery& q, const HitContext& ctx) {
  const auto& [alias, folder] = scope.roots[c.root_index];
  const fs::path full = joined(folder, c.path);
  if (!platform::symlink_metadata(full)) return std::nullopt;
  if (!hit_is_authorized(ctx, alias, c.path)) return std::nullopt;
  auto canonical = files::canonical_long_path(full);
  if (!canonical || under_any(*canonical, scope.excluded)) return std::nullopt;
  auto meta = platform::symlink_metadata(*canonical);
  if (!meta || is_link(*meta) || (meta->kind == platform::FileKind::directory) != c.is_directory) return std::nullopt;
  SearchHit hit{alias, c.path, c.is_directory, c.is_directory ? 0 : meta->size, time_of(*meta)};
  if (q.modified_since && (!hit.modified_ms || *hit.modified_ms < *q.modified_since)) return std::nullopt;
  if (q.modified_before && (!hit.modified_ms || *hit.modified_ms >= *q.modified_before)) return std::nullopt;
  return hit;
}

// The Everything road of both forms. None: the built-in index answers.
SearchResult<std::optional<EverythingPage>> everything_road(SearchService& service, IndexInstance& instance,
                                                            const files::RootMap& roots, const files::RootMap& all_roots,
                                                            const std::vector<fs::path>& excluded,
                                                            const SearchRequest& request, const HitContext& ctx,
                                                            ScopePtr& scope_out, IndexQuery& query_out,
                                                            std::uint64_t& fingerprint_out) {
  std::vector<fs::path> local_roots;
  for (const auto& [alias, folder] : all_roots)
    if (!files::is_unc_path(folder)) local_roots.push_back(folder);
  if (cancelled(ctx.cancel)) return search_error(SearchErrorKind::access_changed);
  auto scope = build_index_scope(roots, excluded);
  if (!scope) return search_error(scope.error());
  auto query = build_index_query(request, *scope);
  if (!query) return search_error(query.error());
  scope_out = std::make_shared<const Scope>(std::move(*scope));
  query_out = *query;
  fingerprint_out = index_query_fingerprint(*query);
  const auto now = instance.now();

  EverythingPage out;
  if (request.cursor) {
    const std::string& cursor = *request.cursor;
    if (cursor.size() < 3 || !cursor.starts_with("ev-")) return std::optional<EverythingPage>{};
    MutexLock lock(instance.everything_cursors_lock);
    auto it = std::find_if(instance.everything_cursors.begin(), instance.everything_cursors.end(),
                           [&](const SearchCursor& c) {
                             return c.cursor == cursor && c.fingerprint == fingerprint_out && c.expires > now &&
                                    (c.scope == scope_out || same_index_scope(*c.scope, *scope_out));
                           });
    if (it == instance.everything_cursors.end()) return search_error(SearchErrorKind::cursor_expired);
    out.hits = it->hits;
    out.offset = it->offset;
    out.page.backend = it->backend;
    out.page.complete = it->complete;
    set_states(out.page, *scope_out, it->complete ? kStateReady : kStatePartial);
    return std::optional<EverythingPage>(std::move(out));
  }

  auto answer = service.everything->prepare(folders_of(roots), local_roots, request.name, ctx.cancel);
  if (!answer || (!answer->indexing && !answer->complete)) return std::optional<EverythingPage>{};
  auto candidates = collect_candidates(answer->paths, *scope_out, *query, ctx);
  if (!candidates) return search_error(candidates.error());
  sort_scope_hits(*candidates);
  out.hits = std::make_shared<const std::vector<ScopeHit>>(std::move(*candidates));
  out.indexing = answer->indexing;
  if (answer->indexing) {
    out.page.scanning = true;
    out.page.retry_after_ms = kRetryAfterMs;
    set_states(out.page, *scope_out, kStateIndexing);
  } else {
    out.page.complete = answer->complete;
    set_states(out.page, *scope_out, answer->complete ? kStateReady : kStatePartial);
  }
  const auto folders = folders_of(roots);
  const std::size_t listed = count_listed_roots(folders, answer->ntfs_roots);
  out.page.backend = listed == 0 ? kBackendEverything
                     : listed == folders.size() ? kBackendEverythingNtfs
                                                : kBackendEverythingMixed;
  return std::optional<EverythingPage>(std::move(out));
}

SearchResult<IndexPage> scope_road(SearchService& service, const IndexInstancePtr& instance, const files::RootMap& roots,
                                   const files::RootMap& all_roots, const SearchRequest& request, const HitContext& ctx,
                                   bool with_hits) {
  const auto excluded = collect_excluded_folders(service, roots);
  if (service.everything) {
    ScopePtr scope;
    IndexQuery query;
    std::uint64_t fingerprint = 0;
    auto road = everything_road(service, *instance, roots, all_roots, excluded, request, ctx, scope, query,
                                fingerprint);
    if (!road) return search_error(road.error());
    if (*road) {
      EverythingPage& ev = **road;
      IndexPage page = std::move(ev.page);
      const auto& hits = *ev.hits;
      if (!with_hits) {
        for (std::size_t i = ev.offset; i < hits.size() && !cancelled(ctx.cancel); ++i)
          (void)platform::symlink_metadata(joined(scope->roots[hits[i].root_index].second, hits[i].path));
        return page;
      }
      std::size_t budget = kPageBudgetStart;
      for (std::size_t i = ev.offset; i < hits.size(); ++i) {
        if (cancelled(ctx.cancel)) return search_error(SearchErrorKind::access_changed);
        auto hit = recheck(hits[i], *scope, query, ctx);
        if (!hit) continue;
        if (push_page_hit(page, std::move(*hit), query.limit, budget)) continue;
        if (!ev.indexing) {
          SearchCursor c;
          c.cursor = "ev-" + generate_random_token();
          const auto now = instance->now();
          c.expires = now + kCursorLife;
          c.scope = scope;
          c.hits = ev.hits;
          c.fingerprint = fingerprint;
          c.backend = page.backend;
          c.offset = i;
          c.complete = page.complete;
          MutexLock lock(instance->everything_cursors_lock);
          auto& q = instance->everything_cursors;
          std::erase_if(q, [&](const SearchCursor& s) { return s.expires <= now; });
          if (q.size() >= kMaxEverythingCursors) q.pop_front();
          page.next_cursor = c.cursor;
          q.push_back(std::move(c));
        }
        break;
      }
      return page;
    }
  }
  HitContext hit_ctx = ctx;
  auto page = with_hits ? search_file_name_index(*instance, roots, excluded, request, ctx.cancel,
                                                 [hit_ctx](const EntryView& e, const Scope& s) {
                                                   return build_scope_hit(e, s, hit_ctx);
                                                 })
                        : run_file_name_index(*instance, roots, excluded, request, ctx.cancel);
  if (page && page->backend == kBackendBuiltIn && page->scanning) page->background = instance;
  return page;
}

}  // namespace

bool hit_is_authorized(const HitContext& ctx, const std::string& alias, std::string_view path) {
  if (cancelled(ctx.cancel) || !ctx.runtime) return false;
  auto target = ctx.token ? access::normalize_request_path(*ctx.runtime, *ctx.token, files::FileOperation::search, alias, path)
                          : access::authorize_path(*ctx.runtime, files::FileOperation::search, alias, path);
  if (!target) return false;
  return platform::symlink_metadata(target->canonical_target).has_value();
}

std::optional<SearchHit> build_scope_hit(const EntryView& entry, const Scope& scope, const HitContext& ctx) {
  if (entry.root >= scope.roots.size()) return std::nullopt;
  const auto& [alias, folder] = scope.roots[entry.root];
  std::string path = entry.path();
  if (!hit_is_authorized(ctx, alias, path)) return std::nullopt;
  auto canonical = files::canonical_long_path(joined(folder, path));
  if (!canonical || under_any(*canonical, scope.excluded)) return std::nullopt;
  auto meta = platform::symlink_metadata(*canonical);
  if (!meta || is_link(*meta) || (meta->kind == platform::FileKind::directory) != entry.directory) return std::nullopt;
  return SearchHit{alias, std::move(path), entry.directory, entry.directory ? 0 : meta->size, time_of(*meta)};
}

void sort_scope_hits(std::vector<ScopeHit>& hits) {
  std::stable_sort(hits.begin(), hits.end(), [](const ScopeHit& a, const ScopeHit& b) {
    return compare_entries(EntryView{a.path, a.root_index, a.is_directory, a.modified_ms},
                           EntryView{b.path, b.root_index, b.is_directory, b.modified_ms}) < 0;
  });
}

std::size_t count_listed_roots(const std::vector<fs::path>& folders, const std::vector<fs::path>& listed) {
  return static_cast<std::size_t>(std::count_if(folders.begin(), folders.end(), [&](const fs::path& f) {
    return std::any_of(listed.begin(), listed.end(), [&](const fs::path& l) { return files::paths_equal_exact(f, l); });
  }));
}

SearchResult<IndexPage> search_roots(SearchService& service, const IndexInstancePtr& instance, const files::RootMap& roots,
                                     const files::RootMap& all_roots, const SearchRequest& request, const HitContext& ctx) {
  return scope_road(service, instance, roots, all_roots, request, ctx, true);
}

SearchResult<IndexPage> search_backend_status(SearchService& service, const IndexInstancePtr& instance,
                                              const files::RootMap& roots, const files::RootMap& all_roots,
                                              const SearchRequest& request, const HitContext& ctx) {
  return scope_road(service, instance, roots, all_roots, request, ctx, false);
}

}  // namespace qv::search
