// The line formats of `server.log` and `audit.log`. Every line is one
// compact JSON object; its `ts` is the time of writing in UTC with whole
// seconds and "+00:00" (2026-01-31T09:21:33+00:00), so texts sort by time.
//
//   runtime record        {"level":..,"message":..[,"texts":{..}],"ts":..}
//   runtime event record  {"category":..,"level":..,"message":..[,"texts":{..}],"ts":..}
//   audit entry           {"ts":..,"client":..,"method":..,"endpoint":..,
//                          "authed":..,"root":..,"path":..,"code":..[,"bytes":..]
//                          [,"search_backend":..][,"search_ms":..][,"token_id":..]
//                          [,"token_name":..][,"actor":..][,"error":..]}
//
// A runtime record written from a localized message also holds `texts`:
// the message in each of the four languages, keyed "en", "ja", "ko",
// "zh-CN", so that the window shows it in the language chosen when it is
// read; `message` stays the text in the language of the time of writing,
// for readers that know no `texts`.
//
// Runtime records are JSON value trees, so their keys come out sorted; an
// audit entry keeps its field order. Messages are cut to 8,192 characters
// with a marker before they are masked and written. The writers never fail
// towards the caller: a failed file write is the store's business.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/language.h"
#include "core/base/time.h"

namespace qv::stores {

struct LogStore;

inline constexpr std::size_t kLogMessageMaxChars = 8'192;

// Levels: "info", "warning", "error".
inline constexpr std::string_view kLogInfo = "info";
inline constexpr std::string_view kLogWarning = "warning";
inline constexpr std::string_view kLogError = "error";

enum class LogCategory : std::uint8_t { tunnel = 0, index = 1, health = 2, service = 3 };
std::string_view log_category_name(LogCategory c);

// One audited request or event; JSON order is the field order.
struct AuditEntry {
  std::string ts;  // RFC 3339 UTC; empty -> the time of writing
  std::string client;
  std::string method;
  std::optional<std::string> endpoint;
  bool authed = false;
  std::optional<std::string> root;
  std::optional<std::string> path;
  std::uint16_t code = 0;
  std::optional<std::uint64_t> bytes;
  std::optional<std::string> search_backend;
  std::optional<std::uint64_t> search_ms;
  std::optional<std::string> token_id;
  std::optional<std::string> token_name;
  std::optional<std::string> actor;
  std::optional<std::string> error;
};

// The text itself when it has at most `n` characters (scalar values), else
// its first n characters, "...[truncated ", the number cut and " chars]".
// Invalid UTF-8 counts one character per bad byte and is written as U+FFFD.
std::string truncate_log_text(std::string_view text, std::size_t n);

// The lines themselves, for a given time of writing.
std::string runtime_record_line(std::string_view level, std::string_view message, SystemTime at);
std::string runtime_event_line(LogCategory category, std::string_view level,
                               std::string_view message, SystemTime at);
// With the message in every language; `message` is its text in `current`.
std::string runtime_record_line(std::string_view level, const LocalizedText& text, Language current,
                                SystemTime at);
std::string runtime_event_line(LogCategory category, std::string_view level, const LocalizedText& text,
                               Language current, SystemTime at);
std::string audit_entry_line(const AuditEntry& entry);

// Appends a runtime record to `store` (the runtime log).
void write_app_log_line(LogStore& store, std::string_view level, std::string_view message);
// The same with the message in every language (`message` in the current
// UI language).
void write_app_log_line(LogStore& store, std::string_view level, const LocalizedText& text);
// Appends a runtime event record to `store` (the runtime log).
void write_log(LogStore& store, LogCategory category, std::string_view level,
               std::string_view message);
void write_log(LogStore& store, LogCategory category, std::string_view level, const LocalizedText& text);
// Cuts the entry's texts, serializes it and appends it to `store` (the
// audit log).
void write_request_audit_entry(LogStore& store, const AuditEntry& entry);
// The same for an entry given away: under a LogCommitDeferral its line
// takes its place now and is cut, serialized and masked later, after the
// caller's hurry (append_log_line_made_later).
void write_request_audit_entry(LogStore& store, AuditEntry&& entry);

}  // namespace qv::stores
