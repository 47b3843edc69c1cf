/*
 * Answers an agent's log query from the stores' records. parse_logs_query checks the parameters,
 * and read_log_entries then runs collect over the chosen stores. For each record a project
 * function either rejects it or builds a Collected with a new, masked entry. The results of both
 * stores are sorted into one timeline, which is walked from the newest end until the entry limit
 * or the byte budget stops it.
 */
#include "core/api/logs_view.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/api/read_file.h"
#include "core/stores/log_page.h"
#include "core/stores/redact.h"

namespace qv::api {

namespace {

using nlohmann::json;

std::string_view kind_name(LogsKind k) {
  switch (k) {
    case LogsKind::audit: return "audit";
    case LogsKind::runtime: return "runtime";
    case LogsKind::all: break;
  }
  return "all";
}

// Runtime records of other categories are left out of the answer.
constexpr std::array<std::string_view, 4> kListedCategories = {"service", "tunnel", "health",
                                                               "index"};

// One accepted record: the entry to send, and beside it what only sorting and the truncated flag
// need. `cut` says that one of its texts was shortened by masking.
struct Collected {
  json entry;
  std::string ts;
  bool from_runtime = false;
  std::uint64_t seq = 0;
  bool cut = false;
};

// A masked text: the stores' registered secrets (the audit store's, then
// for runtime messages the runtime store's), then the token, address and
// (unless `keep_paths`) path rules, then the cut.
stores::RedactedText mask_text(std::string_view text, const stores::LogStore& audit, const stores::LogStore* runtime,
                       bool keep_paths, std::size_t max_chars) {
  std::string t = stores::read_log_history(audit, text);
  if (runtime) t = stores::read_log_history(*runtime, t);
  return stores::redact_secrets(t, !keep_paths, max_chars);
}

// Accepts both integer forms of the JSON library: 5 passes whether stored signed or unsigned,
// while -1, 2.0 and "5" give none.
std::optional<std::uint64_t> non_negative(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

std::string text_or_empty(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Copies chosen fields one by one instead of passing the record on, so a field added to the
// store's records stays out of the answer until it is named here. A record without a string
// token_id equal to the caller's, or without a string endpoint, is rejected.
std::optional<Collected> project_audit(const json& e, std::string_view token_id,
                                       bool errors_only, const stores::LogStore& audit) {
  auto tok = e.find("token_id");
  if (tok == e.end() || !tok->is_string() || tok->get_ref<const std::string&>() != token_id)
    return std::nullopt;
  auto ep = e.find("endpoint");
  if (ep == e.end() || !ep->is_string()) return std::nullopt;
  const std::string& endpoint = ep->get_ref<const std::string&>();
  if (!endpoint.starts_with("/agent/v1/") && endpoint != "/internal/approval-expired")
    return std::nullopt;
  std::uint64_t code = 0;
  // A missing or unusable code counts as 0, so errors_only drops such an entry, as it drops 399
  // and keeps 400.
  if (auto it = e.find("code"); it != e.end()) code = non_negative(*it).value_or(0);
  if (errors_only && code <= 399) return std::nullopt;

  Collected c;
  json& out = c.entry;
  out["kind"] = "audit";
  out["endpoint"] = endpoint;
  out["code"] = code;
  out["method"] = text_or_empty(e, "method");
  c.ts = text_or_empty(e, "ts");
  out["ts"] = c.ts;
  // The actor text itself is not sent, only its kind; an actor of no known kind leaves the field
  // out.
  if (auto it = e.find("actor"); it != e.end() && it->is_string())
    if (auto k = actor_kind_name(it->get_ref<const std::string&>())) out["actor_kind"] = *k;
  if (auto it = e.find("bytes"); it != e.end())
    if (auto n = non_negative(*it)) out["bytes"] = *n;
  if (auto it = e.find("search_ms"); it != e.end())
    if (auto n = non_negative(*it)) out["search_ms"] = *n;
  if (auto it = e.find("search_backend"); it != e.end() && it->is_string())
    out["search_backend"] = *it;
  if (auto it = e.find("root"); it != e.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
    out["root"] = *it;
  if (auto it = e.find("path"); it != e.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
    // The path rules are off here because they would mask the very value this field reports; the
    // error text below has them on.
    stores::RedactedText t = mask_text(it->get_ref<const std::string&>(), audit, nullptr, true, kLogsPathMaxChars);
    out["path"] = std::move(t.text);
    c.cut |= t.truncated;
  }
  if (auto it = e.find("error"); it != e.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
    stores::RedactedText t = mask_text(it->get_ref<const std::string&>(), audit, nullptr, false, kLogsErrorMaxChars);
    out["error"] = std::move(t.text);
    c.cut |= t.truncated;
  }
  return c;
}

std::optional<Collected> project_runtime(const json& r, bool errors_only, const stores::LogStore& audit,
                                         const stores::LogStore& runtime) {
  auto cat = r.find("category");
  if (cat == r.end() || !cat->is_string()) return std::nullopt;
  const std::string& category = cat->get_ref<const std::string&>();
  if (std::find(kListedCategories.begin(), kListedCategories.end(), category) ==
      kListedCategories.end())
    return std::nullopt;
  auto msg = r.find("message");
  if (msg == r.end() || !msg->is_string()) return std::nullopt;
  auto lv = r.find("level");
  // A record without a level counts as "info", so errors_only drops it.
  const std::string level = lv != r.end() && lv->is_string() ? lv->get<std::string>() : "info";
  if (errors_only && level != "warning" && level != "warn" && level != "error") return std::nullopt;

  Collected c;
  c.from_runtime = true;
  c.ts = text_or_empty(r, "ts");
  // Passing the runtime store as well masks the secrets registered with either store.
  stores::RedactedText t = mask_text(msg->get_ref<const std::string&>(), audit, &runtime, false,
                             kLogsMessageMaxChars);
  c.cut = t.truncated;
  c.entry = json{{"category", category},
                 {"kind", "runtime"},
                 {"level", level},
                 {"message", std::move(t.text)},
                 {"ts", c.ts}};
  return c;
}

template <class Project>
void collect(const stores::LogStore& store, std::vector<Collected>& out, Project project) {
  for (const stores::BridgeLogLine& line : stores::runtime_log_since(store, std::nullopt).entries) {
    // Text that does not parse yields a discarded value instead of an exception; that value is no
    // object, so the line is skipped.
    json v = json::parse(line.text, nullptr, /*allow_exceptions=*/false);
    if (!v.is_object()) continue;
    if (auto c = project(v)) {
      c->seq = line.seq;
      out.push_back(std::move(*c));
    }
  }
}

}  // namespace

Result<LogsQuery> parse_logs_query(const http::QueryMap& query) {
  LogsQuery q;
  if (auto it = query.find("kind"); it != query.end()) {
    if (it->second == "all") q.kind = LogsKind::all;
    else if (it->second == "audit") q.kind = LogsKind::audit;
    else if (it->second == "runtime") q.kind = LogsKind::runtime;
    else return fail("kind must be all, audit, or runtime");
  }
  auto limit = parse_u64_query_param(query, "limit", 1, "limit must be a positive integer");
  if (!limit) return fail(limit.error());
  // Two layers: the Result holds a parse error, handled above, and the inner optional is empty
  // when the parameter is absent, which keeps the default of 30. A limit of 80 becomes 50.
  if (*limit) q.limit = std::min(**limit, kLogsMaxLimit);
  if (auto it = query.find("errors_only"); it != query.end()) {
    const std::string& v = it->second;
    if (v == "1" || v == "true" || v == "TRUE" || v == "True") q.errors_only = true;
    else if (v == "0" || v == "false" || v == "FALSE" || v == "False") q.errors_only = false;
    else return fail("errors_only must be 1, true, 0, or false");
  }
  return q;
}

// The prefixes include the colon, so "desktop:x" gives "desktop" while a bare "desktop" gives
// none; "expired" must match in full.
std::optional<std::string_view> actor_kind_name(std::string_view actor) {
  if (actor.starts_with("desktop:")) return "desktop";
  if (actor.starts_with("remote_web:")) return "remote_web";
  if (actor.starts_with("timed_grant:")) return "timed_grant";
  if (actor == "expired") return "expired";
  return std::nullopt;
}

json read_log_entries(const stores::LogStore& audit, const stores::LogStore* runtime, std::string_view token_id,
                      const LogsQuery& query) {
  std::vector<Collected> all;
  if (query.kind != LogsKind::runtime)
    collect(audit, all,
            [&](const json& e) { return project_audit(e, token_id, query.errors_only, audit); });
  if (query.kind != LogsKind::audit && runtime)
    collect(*runtime, all,
            [&](const json& r) { return project_runtime(r, query.errors_only, audit, *runtime); });
  // Timestamps are compared as text, so the order is by time only as far as their format sorts
  // that way. An entry without one has an empty text, sorts as the oldest and is the first to be
  // left out. At equal timestamps audit entries come before runtime ones, and sequence numbers are
  // compared only within one store.
  std::stable_sort(all.begin(), all.end(), [](const Collected& a, const Collected& b) {
    if (a.ts != b.ts) return a.ts < b.ts;
    if (a.from_runtime != b.from_runtime) return !a.from_runtime;
    return a.seq < b.seq;
  });

  json answer = {{"entries", json::array()},
                 {"errors_only", query.errors_only},
                 {"kind", kind_name(query.kind)},
                 {"limit", query.limit},
                 {"max_bytes", kLogsMaxBytes},
                 {"max_limit", kLogsMaxLimit},
                 {"truncated", true},
                 {"version", "1"}};
  // Starts from the size of the answer with no entries, plus 32 bytes to spare, which also cover
  // "false" being a byte longer than the "true" measured here. Each entry then adds its own dump
  // and one byte for the comma.
  std::size_t budget = answer.dump().size() + 32;
  // Points into `all`, which must not be changed or re-sorted from here on.
  std::vector<const Collected*> taken;
  bool stopped_early = false, any_cut = false;
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    // Tested only when another entry is waiting: with limit 30, exactly 30 matches are not
    // reported as truncated, but 31 are.
    if (taken.size() == query.limit) {
      stopped_early = true;
      break;
    }
    budget += it->entry.dump().size() + 1;
    if (budget > kLogsMaxBytes) {
      stopped_early = true;
      break;
    }
    taken.push_back(&*it);
    any_cut |= it->cut;
  }
  json entries = json::array();
  // Taken newest first, so a second reversal puts the oldest in front.
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) entries.push_back((*it)->entry);
  answer["entries"] = std::move(entries);
  answer["truncated"] = stopped_early || taken.size() < all.size() || any_cut;
  return answer;
}

}  // namespace qv::api
