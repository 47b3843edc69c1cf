// What a route tells the finishing step about its requests, declared with
// the route (Router::route) and carried in the request head.
#pragma once

#include <cstdint>

namespace qv::http {

enum class FileRoute : std::uint8_t {
  no,
  yes,     // counted in the file statistics as well
  legacy,  // the same, but only while the legacy API is on
};

// The counter the bytes of a route's 200 answers feed.
enum class ByteCounter : std::uint8_t { none, read, written };

struct RouteTraits {
  FileRoute file = FileRoute::no;
  ByteCounter bytes = ByteCounter::none;
};

}  // namespace qv::http
