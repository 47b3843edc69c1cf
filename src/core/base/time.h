// Time texts and instants. RFC 3339 texts have whole seconds and a numeric
// offset ("+00:00" for UTC, never "Z"), so texts of one zone sort by time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

using SystemTime = std::chrono::system_clock::time_point;

std::string rfc3339_utc(SystemTime t);    // 2026-12-31T09:21:33+00:00
std::string rfc3339_local(SystemTime t);  // 2026-12-31T10:21:33+01:00
std::string now_rfc3339_utc();
// The same text without a copy: this thread's own, valid until the
// thread's next call of either.
std::string_view now_rfc3339_utc_of_thread();
std::string now_rfc3339_local();

// Milliseconds since 1970.
std::int64_t unix_ms(SystemTime t);
std::int64_t now_unix_ms();

// Parses the form written above (and fractions / "Z", as other writers use)
// into an instant; none for anything else.
std::optional<SystemTime> parse_rfc3339(std::string_view text);

}  // namespace qv
