#include "core/stores/log_records.h"

#include <charconv>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/base/json_text.h"
#include "core/stores/log_store.h"
#include "core/base/text.h"

namespace qv::stores {

namespace {

using Json = nlohmann::json;

constexpr std::size_t kAuditLongField = 4'096;   // endpoint, path
constexpr std::size_t kAuditShortField = 256;    // client, method, root, token and actor texts

// The lines are written directly, byte for byte as the JSON library's
// compact dump would write them: the lines are built on every request.
void append_escaped(std::string& out, std::string_view s) { json::append_json_string(out, s); }

// A JSON string of `s`. Text that is not UTF-8 goes through the library, so
// its replacement of foreign bytes stays what it was.
void append_string(std::string& out, std::string_view s) {
  if (is_valid_utf8(s)) return append_escaped(out, s);
  out += Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// `s` cut to `n` characters first (truncate_log_text); a text of at most n
// bytes has at most n characters and needs no copy.
void append_cut(std::string& out, std::string_view s, std::size_t n) {
  if (s.size() <= n && is_valid_utf8(s)) return append_escaped(out, s);
  append_escaped(out, truncate_log_text(s, n));
}

void append_cut_or_null(std::string& out, const std::optional<std::string>& s, std::size_t n) {
  if (s) append_cut(out, *s, n);
  else out += "null";
}

void append_number(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Appends `,"key":` (the key needs no escaping).
void append_key(std::string& out, std::string_view key) {
  out += ",\"";
  out += key;
  out += "\":";
}

std::string runtime_line(const std::optional<std::string_view>& category, std::string_view level,
                         std::string_view message, const LocalizedText* texts, SystemTime at) {
  // Keys in byte order, as the JSON value tree the records were first
  // written through sorts them; `texts` (the message in each language,
  // keyed by language name) sorts between `message` and `ts`.
  const std::string cut = truncate_log_text(message, kLogMessageMaxChars);
  std::string out;
  out.reserve(cut.size() * (texts ? 5 : 1) + level.size() + 120);
  out += '{';
  if (category) {
    out += "\"category\":";
    append_string(out, *category);
    out += ',';
  }
  out += "\"level\":";
  append_string(out, level);
  append_key(out, "message");
  append_escaped(out, cut);
  if (texts) {
    append_key(out, "texts");
    char sep = '{';
    for (Language l : {Language::en, Language::ja, Language::ko, Language::zh_cn}) {
      out += sep;
      sep = ',';
      append_escaped(out, language_json(l));
      out += ':';
      append_escaped(out, truncate_log_text(texts->in(l), kLogMessageMaxChars));
    }
    out += '}';
  }
  append_key(out, "ts");
  append_escaped(out, rfc3339_utc(at));
  out += '}';
  return out;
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
  return runtime_line(std::nullopt, level, message, nullptr, at);
}

std::string runtime_event_line(LogCategory category, std::string_view level,
                               std::string_view message, SystemTime at) {
  return runtime_line(log_category_name(category), level, message, nullptr, at);
}

std::string runtime_record_line(std::string_view level, const LocalizedText& text, Language current,
                                SystemTime at) {
  return runtime_line(std::nullopt, level, text.in(current), &text, at);
}

std::string runtime_event_line(LogCategory category, std::string_view level, const LocalizedText& text,
                               Language current, SystemTime at) {
  return runtime_line(log_category_name(category), level, text.in(current), &text, at);
}

std::string audit_entry_line(const AuditEntry& e) {
  std::string out;
  out.reserve(160 + e.client.size() + e.endpoint.value_or("").size() + e.path.value_or("").size() +
              e.root.value_or("").size() + e.token_name.value_or("").size() + e.error.value_or("").size());
  out += "{\"ts\":";
  if (e.ts.empty()) append_escaped(out, now_rfc3339_utc());
  else append_string(out, e.ts);
  append_key(out, "client");
  append_cut(out, e.client, kAuditShortField);
  append_key(out, "method");
  append_cut(out, e.method, kAuditShortField);
  append_key(out, "endpoint");
  append_cut_or_null(out, e.endpoint, kAuditLongField);
  append_key(out, "authed");
  out += e.authed ? "true" : "false";
  append_key(out, "root");
  append_cut_or_null(out, e.root, kAuditShortField);
  append_key(out, "path");
  append_cut_or_null(out, e.path, kAuditLongField);
  append_key(out, "code");
  append_number(out, e.code);
  if (e.bytes) {
    append_key(out, "bytes");
    append_number(out, *e.bytes);
  }
  if (e.search_backend) {
    append_key(out, "search_backend");
    append_string(out, *e.search_backend);
  }
  if (e.search_ms) {
    append_key(out, "search_ms");
    append_number(out, *e.search_ms);
  }
  for (const auto& [key, value] : {std::pair{"token_id", &e.token_id}, std::pair{"token_name", &e.token_name},
                                   std::pair{"actor", &e.actor}, std::pair{"error", &e.error}}) {
    if (!*value) continue;
    append_key(out, key);
    append_cut(out, **value, kAuditShortField);
  }
  out += '}';
  return out;
}

void write_app_log_line(LogStore& store, std::string_view level, std::string_view message) {
  append_log_line(store, runtime_record_line(level, message, std::chrono::system_clock::now()));
}

void write_log(LogStore& store, LogCategory category, std::string_view level,
               std::string_view message) {
  append_log_line(store,
                  runtime_event_line(category, level, message, std::chrono::system_clock::now()));
}

void write_app_log_line(LogStore& store, std::string_view level, const LocalizedText& text) {
  append_log_line(store, runtime_record_line(level, text, ui_language(), std::chrono::system_clock::now()));
}

void write_log(LogStore& store, LogCategory category, std::string_view level, const LocalizedText& text) {
  append_log_line(store,
                  runtime_event_line(category, level, text, ui_language(), std::chrono::system_clock::now()));
}

void write_request_audit_entry(LogStore& store, const AuditEntry& entry) {
  append_log_line(store, audit_entry_line(entry));
}

void write_request_audit_entry(LogStore& store, AuditEntry&& entry) {
  append_log_line_made_later(store, [e = std::move(entry)] { return audit_entry_line(e); });
}

}  // namespace qv::stores
