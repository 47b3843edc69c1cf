// The JSON forms of a search: reading a request body, writing hits and
// pages. The endpoint and the window's search command share them.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/search/types.h"

namespace qv::search {

// Reads a request from a JSON value: an object with only the known keys,
// each of its documented type. Any refusal is invalid_request, with `why`
// (when given) set to the reason ("unknown field `x`, expected one of
// `root`, ..." or "invalid value for field `x`"); the values themselves
// are checked later by the query rules.
SearchResult<SearchRequest> parse_search_request(const nlohmann::json& body, std::string* why = nullptr);

// {"root","path","kind","size","modified_ms"} in this order.
nlohmann::ordered_json search_hit_json(const SearchHit& hit);
std::string serialize_search_hit(const SearchHit& hit);

// {"hits","complete","scanning","next_cursor","backend","scopes"
// [,"retry_after_ms"]} in this order; next_cursor is null when absent and
// retry_after_ms is left out when the page has none.
std::string serialize_search_response(const IndexPage& page);

// The answer text of each error kind ("invalid search request", ...) and
// its HTTP status; unknown_root answers as an invalid request.
const char* search_error_text(SearchErrorKind kind);
int search_error_status(SearchErrorKind kind);

}  // namespace qv::search
