// One HTTPS GET with a bearer header, for the connection test of the
// published entry: redirects are never followed, one deadline covers the
// connection, the request and the whole answer, the body is read chunk by
// chunk and never past its limit, and the certificate is verified the
// default way. With `bypass_proxy` no proxy is used at all (neither
// configured nor automatic). A portable call over http_fetch.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace qv::platform {

struct HttpsGetRequest {
  std::string url;
  std::string authorization;  // the whole header value
  bool bypass_proxy = false;
  std::chrono::milliseconds timeout{15'000};
  std::size_t body_limit = 65'536;  // a body of exactly this size is read
  // Trust roots in place of the system's; set only by tests with a CA of
  // their own.
  std::optional<std::filesystem::path> ca_file;
};

struct HttpsAnswer {
  unsigned status = 0;
  std::string body;
};

struct HttpsGetFailure {
  enum class Stage { connect, read, too_large } stage = Stage::connect;
  // "kind=timeout|connect|request|body|transport" and, when the system
  // said, " io=Kind(os=N)".
  std::string detail;
  std::size_t received = 0;  // body bytes read before the failure
  unsigned status = 0;       // the answer's status, when its head arrived
};

// Blocking for up to the timeout. Fails only as described; an answer of
// any status is an answer.
std::expected<HttpsAnswer, HttpsGetFailure> https_get(const HttpsGetRequest& request);

}  // namespace qv::platform
