/*
 * Fetches one https address with libcurl, blocking until the transfer ends, and hands the answer
 * to the caller's handlers as it arrives. The write callback announces status and length before
 * the first body bytes, then passes on each chunk; a handler that returns false ends the transfer.
 * A state record on the caller's stack links the callback to the code that turns libcurl's result
 * into a status or an error.
 */
#include "platform/http_fetch.h"

#include <mutex>

#include <curl/curl.h>

#include "platform/error.h"
#include "platform/error_kind.h"

namespace qv::platform {

namespace {

struct Transfer {
  CURL* curl = nullptr;
  const HttpFetchHandlers* handlers = nullptr;
  // Set only when the head is delivered, so it also tells a failure before the body from one
  // within it.
  bool head_seen = false;
  // Marks an end the reader asked for, which libcurl's code alone does not show.
  bool stopped = false;
};

bool deliver_head(Transfer& t) {
  t.head_seen = true;
  long status = 0;
  // A length that stays negative means the server gave none, and the handler gets an empty
  // optional.
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  std::optional<std::uint64_t> known;
  if (length >= 0) known = static_cast<std::uint64_t>(length);
  if (!t.handlers->on_head || t.handlers->on_head(static_cast<unsigned>(status), known)) return true;
  t.stopped = true;
  return false;
}

// Any return value other than the byte count makes libcurl abort with CURLE_WRITE_ERROR, so 0 is
// the way to stop.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t bytes = size * n;
  if (!t->head_seen && !deliver_head(*t)) return 0;
  if (bytes == 0 || !t->handlers->on_chunk) return bytes;
  if (!t->handlers->on_chunk(std::span<const char>(data, bytes))) {
    t->stopped = true;
    return 0;
  }
  return bytes;
}

// Builds a short text for diagnosis: a refused connection (errno 111 on Linux) gives
// "kind=connect", then " io=" with the error kind's name and "(os=111)".
std::string describe(CURLcode code, long os_errno, bool too_slow) {
  std::string kind;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: kind = too_slow ? "slow" : "timeout"; break;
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

std::expected<unsigned, HttpFetchError> http_fetch(const HttpFetchRequest& request, const HttpFetchHandlers& handlers) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl)
    return std::unexpected(
        HttpFetchError{HttpFetchError::Kind::setup, "the HTTP client could not be created", "kind=transport"});
  Transfer t{curl, &handlers};
  char message[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  // libcurl keeps a pointer to this list instead of copying it, so it must live until the transfer
  // is over.
  if (!request.authorization.empty())
    headers = curl_slist_append(headers, ("Authorization: " + request.authorization).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  if (!request.user_agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  // An eleventh redirect fails the transfer; as no body was delivered by then, it is reported as a
  // connect error.
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // Redirects are held to https as well; a plain http address fails with
  // CURLE_UNSUPPORTED_PROTOCOL, which reads "kind=request".
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  if (request.bypass_proxy) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  if (request.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file->c_str());
  if (request.low_speed) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.low_speed->bytes_per_second));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed->window.count()));
  }
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  long os_errno = 0;
  // In microseconds, while the timeout is in milliseconds: with a timeout of 30000, a stall ended
  // after 12 seconds compares 12000000 with 30000000 and counts as too slow.
  curl_off_t elapsed_us = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
  curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &elapsed_us);
  // libcurl reports the floor and the deadline with one code; only the
  // floor ends a transfer before the deadline.
  const bool too_slow = code == CURLE_OPERATION_TIMEDOUT && request.low_speed &&
                        elapsed_us < static_cast<curl_off_t>(request.timeout.count()) * 1000;
  // An answer without a body never reached the write callback.
  if (code == CURLE_OK && !t.head_seen) (void)deliver_head(t);
  // The handle is gone after this cleanup, so the getinfo calls and the late head delivery have to
  // come first.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  HttpFetchError error{HttpFetchError::Kind::stopped, "stopped by the reader", describe(code, os_errno, too_slow),
                       static_cast<unsigned>(status)};
  // Tested before the code, since a reader can refuse the head of an answer without a body
  // although libcurl reported success.
  if (t.stopped) return std::unexpected(std::move(error));
  if (too_slow) {
    error.kind = HttpFetchError::Kind::too_slow;
    error.detail = low_speed_text(*request.low_speed);
    return std::unexpected(std::move(error));
  }
  if (code != CURLE_OK) {
    error.detail = message[0] ? std::string(message) : std::string(curl_easy_strerror(code));
    // A connection lost between the headers and the first body byte still counts as connect.
    error.kind = t.head_seen ? HttpFetchError::Kind::read : HttpFetchError::Kind::connect;
    return std::unexpected(std::move(error));
  }
  // An HTTP error such as 404 is also returned here as a plain status.
  return static_cast<unsigned>(status);
}

}  // namespace qv::platform
