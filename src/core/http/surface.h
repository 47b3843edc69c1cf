// Which surface a request came in on: the agent surface (/agent/v1, agent
// tokens, answers never cached) or the legacy top-level surface (the single
// legacy token, only while the legacy interface is on).
#pragma once

#include <cstdint>

namespace qv::http {

// One byte; handlers test only bit 0.
enum class ApiSurface : std::uint8_t { legacy = 0, agent = 1 };

constexpr bool is_agent_surface(ApiSurface s) { return (static_cast<std::uint8_t>(s) & 1) != 0; }

}  // namespace qv::http
