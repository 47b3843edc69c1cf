// A GET whose body is kept in memory up to a limit: the update manifest
// and the change log. The body is read only for status 200; a body
// announced past the limit is refused at the head, one that grows past it
// stops the transfer at that chunk.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "platform/http_fetch.h"

namespace qv::app::updater {

struct BoundedAnswer {
  unsigned status = 0;
  std::string body;  // status 200 only
};

struct BoundedFetchError {
  enum class Kind { setup, connect, read, too_large } kind = Kind::connect;
  std::string detail;
};

std::expected<BoundedAnswer, BoundedFetchError> fetch_bounded(const platform::HttpFetchRequest& request,
                                                              std::size_t limit);

}  // namespace qv::app::updater
