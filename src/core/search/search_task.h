// One file-name search: the roots the caller may search, split into a
// local and a network scope, each answered by the scope search (or the
// built-in index), merged, checked again against the token and the
// access generation, and followed by background index workers for scopes
// still being built.
//
// One search runs at a time in the whole program (the window's included):
// spawn_search_task refuses a second one at once with `busy`.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "core/access/access_runtime.h"
#include "core/stores/agent_token_store.h"
#include "core/search/types.h"

namespace qv::search {

// Who searches: none of both for the window; for an agent, its token
// record as the request's authorization found it, and the revocation
// re-check that runs once the search is done, which answers the current
// record or none when the token was revoked meanwhile.
struct SearchCaller {
  std::optional<stores::AgentTokenRecord> token;
  std::function<std::optional<stores::AgentTokenRecord>()> recheck;
};

// The search itself, on a blocking-pool thread. Errors: invalid_request,
// access_changed, index_cleared, unauthorized, access_denied, and busy or
// cursor_expired from the scope searches.
SearchResult<IndexPage> run_search_task(const SearchRequest& request, const SearchCaller& caller,
                                        const std::shared_ptr<access::AccessRuntime>& runtime);

// Takes the single search slot without waiting (busy when taken) and runs
// the search on the blocking pool holding it; the slot is given back when
// the search ends, also when nobody waits for it any more. A search that
// ends abnormally is `unavailable`.
boost::asio::awaitable<SearchResult<IndexPage>> spawn_search_task(SearchRequest request, SearchCaller caller,
                                                                  std::shared_ptr<access::AccessRuntime> runtime);

}  // namespace qv::search
