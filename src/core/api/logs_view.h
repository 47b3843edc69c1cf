// What an agent may read back of the logs (GET /agent/v1/logs): its own
// token's audit entries on the agent surface and the runtime records of the
// service, tunnel, health-check and index categories, masked, cut and
// bounded to 50 entries and about 32 KiB of JSON. Only the stores' records
// in memory are read, never the log files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/http/query.h"
#include "core/stores/log_store.h"
#include "core/base/result.h"

namespace qv::api {

inline constexpr std::uint64_t kLogsDefaultLimit = 30;
inline constexpr std::uint64_t kLogsMaxLimit = 50;
inline constexpr std::size_t kLogsMaxBytes = 32'768;
inline constexpr std::size_t kLogsPathMaxChars = 240;
inline constexpr std::size_t kLogsErrorMaxChars = 160;
inline constexpr std::size_t kLogsMessageMaxChars = 320;

enum class LogsKind { all, audit, runtime };

struct LogsQuery {
  LogsKind kind = LogsKind::all;
  std::uint64_t limit = kLogsDefaultLimit;  // 1 to 50
  bool errors_only = false;
};

// `kind` ("all", "audit", "runtime" exactly), `limit` (an optional "+" and
// digits, at least 1, more than 50 read as 50), `errors_only` ("1", "true",
// "TRUE", "True", "0", "false", "FALSE", "False"), checked in that order;
// the error is the 400 text.
Result<LogsQuery> parse_logs_query(const http::QueryMap& query);

// "desktop", "remote_web", "timed_grant" or "expired" by the audit entry's
// actor; none for other actors.
std::optional<std::string_view> actor_kind_name(std::string_view actor);

// The answer object {entries, errors_only, kind, limit, max_bytes,
// max_limit, truncated, version "1"} for the token `token_id`; entries
// oldest first, ending with the newest that fit. `runtime` may be absent.
nlohmann::json read_log_entries(const stores::LogStore& audit, const stores::LogStore* runtime,
                                std::string_view token_id, const LogsQuery& query);

}  // namespace qv::api
