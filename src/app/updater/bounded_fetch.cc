#include "app/updater/bounded_fetch.h"

namespace qv::app::updater {

std::expected<BoundedAnswer, BoundedFetchError> fetch_bounded(const platform::HttpFetchRequest& request,
                                                              std::size_t limit) {
  using Kind = BoundedFetchError::Kind;
  BoundedAnswer answer;
  bool too_large = false;
  platform::HttpFetchHandlers handlers;
  handlers.on_head = [&](unsigned status, std::optional<std::uint64_t> length) {
    answer.status = status;
    // An announced body over the limit is refused before any of it is read.
    if (status == 200 && length && *length > limit) too_large = true;
    return status == 200 && !too_large;
  };
  handlers.on_chunk = [&](std::span<const char> chunk) {
    if (answer.body.size() + chunk.size() > limit) {
      too_large = true;
      return false;
    }
    answer.body.append(chunk.data(), chunk.size());
    return true;
  };
  auto done = platform::http_fetch(request, handlers);
  if (done) return answer;
  switch (done.error().kind) {
    case platform::HttpFetchError::Kind::setup: return std::unexpected(BoundedFetchError{Kind::setup, done.error().detail});
    case platform::HttpFetchError::Kind::connect:
      return std::unexpected(BoundedFetchError{Kind::connect, done.error().detail});
    case platform::HttpFetchError::Kind::read:
    case platform::HttpFetchError::Kind::too_slow:
      return std::unexpected(BoundedFetchError{Kind::read, done.error().detail});
    case platform::HttpFetchError::Kind::stopped:
      if (too_large) return std::unexpected(BoundedFetchError{Kind::too_large, "the body exceeds the limit"});
      // Stopped at the head: an answer other than 200, without its body.
      answer.body.clear();
      return answer;
  }
  return answer;
}

}  // namespace qv::app::updater
