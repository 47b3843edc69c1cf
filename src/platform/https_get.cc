#include "platform/https_get.h"

#include "platform/http_fetch.h"

namespace qv::platform {

std::expected<HttpsAnswer, HttpsGetFailure> https_get(const HttpsGetRequest& request) {
  using Stage = HttpsGetFailure::Stage;
  HttpsAnswer answer;
  bool too_large = false;
  HttpFetchRequest fetch{.url = request.url,
                         .timeout = request.timeout,
                         .ca_file = request.ca_file,
                         .authorization = request.authorization,
                         .follow_redirects = false,
                         .bypass_proxy = request.bypass_proxy};
  HttpFetchHandlers handlers{
      .on_head = [&](unsigned status, std::optional<std::uint64_t>) {
        answer.status = status;
        return true;
      },
      .on_chunk = [&](std::span<const char> chunk) {
        if (answer.body.size() + chunk.size() > request.body_limit) {
          too_large = true;
          return false;  // ends the transfer: the body is never read past the limit
        }
        answer.body.append(chunk.data(), chunk.size());
        return true;
      }};
  auto done = http_fetch(fetch, handlers);
  if (done) {
    answer.status = *done;
    return answer;
  }
  HttpsGetFailure f;
  f.status = done.error().status;
  f.received = answer.body.size();
  f.detail = done.error().cause;
  if (too_large) f.stage = Stage::too_large;
  else if (f.status != 0) f.stage = Stage::read;
  return std::unexpected(std::move(f));
}

}  // namespace qv::platform
