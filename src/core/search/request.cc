#include "core/search/request.h"

namespace qv::search {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

bool read_u64(const json& v, std::optional<std::uint64_t>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  if (!v.is_number_unsigned()) {
    // A non-negative integer small enough is stored as a signed one by
    // some producers of json values.
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
      out = static_cast<std::uint64_t>(v.get<std::int64_t>());
      return true;
    }
    return false;
  }
  out = v.get<std::uint64_t>();
  return true;
}

bool read_opt_text(const json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

}  // namespace

namespace {

constexpr std::string_view kFields[] = {"root", "name", "extensions", "modified_since_ms", "modified_before_ms",
                                         "limit", "cursor", "refresh"};

std::string refusal_of(std::string_view key) {
  for (std::string_view f : kFields)
    if (f == key) return "invalid value for field `" + std::string(key) + "`";
  std::string known;
  for (std::string_view f : kFields) known += (known.empty() ? "`" : ", `") + std::string(f) + "`";
  return "unknown field `" + std::string(key) + "`, expected one of " + known;
}

}  // namespace

SearchResult<SearchRequest> parse_search_request(const json& body, std::string* why) {
  auto refuse = [why](std::string text) {
    if (why) *why = std::move(text);
    return search_error(SearchErrorKind::invalid_request);
  };
  if (!body.is_object()) return refuse("request body must be a JSON object");
  SearchRequest r;
  for (const auto& [key, v] : body.items()) {
    bool ok = false;
    if (key == "root") {
      ok = read_opt_text(v, r.root);
    } else if (key == "name") {
      ok = v.is_string();
      if (ok) r.name = v.get<std::string>();
    } else if (key == "extensions") {
      ok = v.is_array();
      if (ok) {
        r.extensions.clear();
        for (const auto& e : v) {
          if (!e.is_string()) return refuse(refusal_of(key));
          r.extensions.push_back(e.get<std::string>());
        }
      }
    } else if (key == "modified_since_ms") {
      ok = read_u64(v, r.modified_since_ms);
    } else if (key == "modified_before_ms") {
      ok = read_u64(v, r.modified_before_ms);
    } else if (key == "limit") {
      ok = read_u64(v, r.limit);
    } else if (key == "cursor") {
      ok = read_opt_text(v, r.cursor);
    } else if (key == "refresh") {
      ok = v.is_boolean();
      if (ok) r.refresh = v.get<bool>();
    }
    if (!ok) return refuse(refusal_of(key));
  }
  return r;
}

ordered_json search_hit_json(const SearchHit& hit) {
  ordered_json j;
  j["root"] = hit.root;
  j["path"] = hit.path;
  j["kind"] = hit.directory ? "directory" : "file";
  j["size"] = hit.size;
  j["modified_ms"] = hit.modified_ms ? ordered_json(*hit.modified_ms) : ordered_json(nullptr);
  return j;
}

std::string serialize_search_hit(const SearchHit& hit) {
  return search_hit_json(hit).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string serialize_search_response(const IndexPage& page) {
  ordered_json j;
  ordered_json hits = ordered_json::array();
  for (const auto& h : page.hits) hits.push_back(search_hit_json(h));
  j["hits"] = std::move(hits);
  j["complete"] = page.complete;
  j["scanning"] = page.scanning;
  j["next_cursor"] = page.next_cursor ? ordered_json(*page.next_cursor) : ordered_json(nullptr);
  j["backend"] = page.backend;
  ordered_json scopes = ordered_json::array();
  for (const auto& s : page.scopes) {
    ordered_json o;
    o["root"] = s.root;
    o["state"] = s.state;
    scopes.push_back(std::move(o));
  }
  j["scopes"] = std::move(scopes);
  if (page.retry_after_ms) j["retry_after_ms"] = *page.retry_after_ms;
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

const char* search_error_text(SearchErrorKind kind) {
  switch (kind) {
    case SearchErrorKind::invalid_request:
    case SearchErrorKind::unknown_root: return "invalid search request";
    case SearchErrorKind::access_changed: return "file access changed; retry search";
    case SearchErrorKind::busy: return "another search is running; retry shortly";
    case SearchErrorKind::cursor_expired: return "search cursor expired; restart search";
    case SearchErrorKind::index_cleared: return "search_index_cleared";
    case SearchErrorKind::unauthorized: return "unauthorized";
    case SearchErrorKind::access_denied: return "file access denied";
    case SearchErrorKind::unavailable: return "file search unavailable";
  }
  return "file search unavailable";
}

int search_error_status(SearchErrorKind kind) {
  switch (kind) {
    case SearchErrorKind::invalid_request:
    case SearchErrorKind::unknown_root: return 400;
    case SearchErrorKind::access_changed: return 409;
    case SearchErrorKind::busy: return 429;
    case SearchErrorKind::cursor_expired: return 409;
    case SearchErrorKind::index_cleared: return 409;
    case SearchErrorKind::unauthorized: return 401;
    case SearchErrorKind::access_denied: return 403;
    case SearchErrorKind::unavailable: return 500;
  }
  return 500;
}

}  // namespace qv::search
