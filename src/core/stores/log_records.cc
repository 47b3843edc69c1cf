#include "core/stores/log_records.h"

#include <nlohmann/json.hpp>

#include "core/stores/log_store.h"
#include "core/base/text.h"

namespace qv {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::size_t kAuditLongField = 4'096;   // endpoint, path
constexpr std::size_t kAuditShortField = 256;    // client, method, root, token and actor texts

template <class J>
std::string dump(const J& j) {
  // Compact, UTF-8 kept as is; replace never throws on foreign bytes.
  return j.dump(-1, ' ', false, J::error_handler_t::replace);
}

std::optional<std::string> cut(const std::optional<std::string>& s, std::size_t n) {
  if (!s) return std::nullopt;
  return truncate_log_text(*s, n);
}

}  // namespace

std::string_view log_category_name(LogCategory c) {
  switch (c) {
    case LogCategory::tunnel: return "tunnel";
    case LogCategory::index: return "index";
    case LogCategory::health: return "health";
    case LogCategory::service: return "service";
  }
  return "service";
}

std::string truncate_log_text(std::string_view text, std::size_t n) {
  std::string s = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
  const std::size_t total = utf8_length(s);
  if (total <= n) return s;
  std::size_t end = 0;
  for (std::size_t k = 0; k < n; ++k) utf8_next(s, end);
  s.resize(end);
  s += "...[truncated " + std::to_string(total - n) + " chars]";
  return s;
}

std::string runtime_record_line(std::string_view level, std::string_view message, SystemTime at) {
  json j;
  j["level"] = std::string(level);
  j["message"] = truncate_log_text(message, kLogMessageMaxChars);
  j["ts"] = rfc3339_utc(at);
  return dump(j);
}

std::string runtime_event_line(LogCategory category, std::string_view level,
                               std::string_view message, SystemTime at) {
  json j;
  j["category"] = std::string(log_category_name(category));
  j["level"] = std::string(level);
  j["message"] = truncate_log_text(message, kLogMessageMaxChars);
  j["ts"] = rfc3339_utc(at);
  return dump(j);
}

std::string audit_entry_line(const AuditEntry& e) {
  auto text_or_null = [](const std::optional<std::string>& s) {
    return s ? ordered_json(*s) : ordered_json(nullptr);
  };
  ordered_json j;
  j["ts"] = e.ts.empty() ? now_rfc3339_utc() : e.ts;
  j["client"] = truncate_log_text(e.client, kAuditShortField);
  j["method"] = truncate_log_text(e.method, kAuditShortField);
  j["endpoint"] = text_or_null(cut(e.endpoint, kAuditLongField));
  j["authed"] = e.authed;
  j["root"] = text_or_null(cut(e.root, kAuditShortField));
  j["path"] = text_or_null(cut(e.path, kAuditLongField));
  j["code"] = e.code;
  if (e.bytes) j["bytes"] = *e.bytes;
  if (e.search_backend) j["search_backend"] = *e.search_backend;
  if (e.search_ms) j["search_ms"] = *e.search_ms;
  if (e.token_id) j["token_id"] = truncate_log_text(*e.token_id, kAuditShortField);
  if (e.token_name) j["token_name"] = truncate_log_text(*e.token_name, kAuditShortField);
  if (e.actor) j["actor"] = truncate_log_text(*e.actor, kAuditShortField);
  if (e.error) j["error"] = truncate_log_text(*e.error, kAuditShortField);
  return dump(j);
}

void write_app_log_line(LogStore& store, std::string_view level, std::string_view message) {
  append_log_line(store, runtime_record_line(level, message, std::chrono::system_clock::now()));
}

void write_log(LogStore& store, LogCategory category, std::string_view level,
               std::string_view message) {
  append_log_line(store,
                  runtime_event_line(category, level, message, std::chrono::system_clock::now()));
}

void write_request_audit_entry(LogStore& store, const AuditEntry& entry) {
  append_log_line(store, audit_entry_line(entry));
}

}  // namespace qv
