// The console's long poll, GET "/approval/api/poll?since=N&wait_ms=M": it
// answers the console state at once when the page is behind (or a device
// just came online), and otherwise holds the request, without a thread,
// until the exec runtime's change channel moves, the wait (500 to 25,000
// ms, 20,000 by default) runs out or the client goes away.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/console/surface.h"

namespace qv::console {

inline constexpr std::uint64_t kPollDefaultWaitMs = 20'000;
inline constexpr std::uint64_t kPollMinWaitMs = 500;
inline constexpr std::uint64_t kPollMaxWaitMs = 25'000;

struct PollQuery {
  std::uint64_t since = 0;
  std::uint64_t wait_ms = kPollDefaultWaitMs;
};

// Raw text, no percent-decoding; bad values are ignored.
PollQuery parse_poll_query(std::optional<std::string_view> query);

boost::asio::awaitable<http::Response> handle_console_poll(ContextPtr ctx, http::Request& req);

}  // namespace qv::console
