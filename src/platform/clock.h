// Wall-clock facts that need the system's time-zone data.
#pragma once

#include <cstdint>

namespace qv::platform {

// The local time zone's offset from UTC, in seconds, at the given instant
// (seconds since 1970).
int utc_offset_seconds(std::int64_t unix_seconds);

}  // namespace qv::platform
