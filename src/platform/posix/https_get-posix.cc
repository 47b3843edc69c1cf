/*
 * Performs one blocking HTTPS GET through libcurl and returns either the status with the body or a
 * failure. While the transfer runs, on_body gathers the body into a Transfer on the caller's
 * stack. Only libcurl's result code decides success, so a 404 that arrives whole is still an
 * answer. On failure, the Transfer, the HTTP status and the text from describe together tell how
 * far the request got.
 */
#include "platform/https_get.h"

#include <mutex>

#include <curl/curl.h>

#include "platform/error.h"
#include "platform/error_kind.h"

namespace qv::platform {

namespace {

struct Transfer {
  std::string body;
  std::size_t limit = 0;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t bytes = size * n;
  // Checked before appending: with a limit of 10 and 8 bytes held, a chunk of 2 is kept and a
  // chunk of 3 is refused whole.
  if (t->body.size() + bytes > t->limit) {
    t->too_large = true;
    return 0;  // ends the transfer: the body is never read past the limit
  }
  t->body.append(data, bytes);
  return bytes;
}

std::string describe(CURLcode code, long os_errno) {
  std::string kind;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: kind = "timeout"; break;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION: kind = "connect"; break;
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_WRITE_ERROR: kind = "body"; break;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: kind = "request"; break;
    default: kind = "transport"; break;
  }
  std::string text = "kind=" + kind;
  if (os_errno != 0) {
    SysError e{static_cast<int>(os_errno), ""};
    text += " io=" + std::string(io_error_kind_name(io_error_kind(e))) + "(os=" + std::to_string(os_errno) + ")";
  }
  return text;
}

}  // namespace

std::expected<HttpsAnswer, HttpsGetFailure> https_get(const HttpsGetRequest& request) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected(HttpsGetFailure{.detail = "kind=transport"});
  Transfer t;
  t.limit = request.body_limit;
  curl_slist* headers = curl_slist_append(nullptr, ("Authorization: " + request.authorization).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // Keeps libcurl from using signals for its timeouts, which would be process-wide and unsafe with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  if (request.bypass_proxy) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  if (request.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file->c_str());
  const CURLcode code = curl_easy_perform(curl);
  // Stays 0 when no response status arrived, which the choice of stage below relies on.
  long status = 0;
  long os_errno = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
  // libcurl does not copy the header list, so it may be freed only after the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  if (code == CURLE_OK) return HttpsAnswer{static_cast<unsigned>(status), std::move(t.body)};
  HttpsGetFailure f;
  f.status = static_cast<unsigned>(status);
  f.received = t.body.size();
  f.detail = describe(code, os_errno);
  // Tested first because an oversized body normally comes with a nonzero status too, and would
  // otherwise count as Read.
  if (t.too_large) f.stage = HttpsGetFailure::Stage::TooLarge;
  else if (status != 0) f.stage = HttpsGetFailure::Stage::Read;
  return std::unexpected(std::move(f));
}

}  // namespace qv::platform
