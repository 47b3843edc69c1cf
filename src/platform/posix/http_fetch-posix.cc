#include "platform/http_fetch.h"

#include <mutex>

#include <curl/curl.h>

namespace qv::platform {

namespace {

struct Transfer {
  CURL* curl = nullptr;
  const HttpFetchHandlers* handlers = nullptr;
  bool head_seen = false;
  bool stopped = false;
};

bool deliver_head(Transfer& t) {
  t.head_seen = true;
  long status = 0;
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  std::optional<std::uint64_t> known;
  if (length >= 0) known = static_cast<std::uint64_t>(length);
  if (!t.handlers->on_head || t.handlers->on_head(static_cast<unsigned>(status), known)) return true;
  t.stopped = true;
  return false;
}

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

}  // namespace

std::expected<unsigned, HttpFetchError> http_fetch(const HttpFetchRequest& request, const HttpFetchHandlers& handlers) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected(HttpFetchError{HttpFetchError::Kind::setup, "the HTTP client could not be created"});
  Transfer t{curl, &handlers};
  char message[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  if (request.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file->c_str());
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // An answer without a body never reached the write callback.
  if (code == CURLE_OK && !t.head_seen) (void)deliver_head(t);
  curl_easy_cleanup(curl);

  if (t.stopped) return std::unexpected(HttpFetchError{HttpFetchError::Kind::stopped, "stopped by the reader"});
  if (code != CURLE_OK) {
    std::string detail = message[0] ? std::string(message) : std::string(curl_easy_strerror(code));
    auto kind = t.head_seen ? HttpFetchError::Kind::read : HttpFetchError::Kind::connect;
    return std::unexpected(HttpFetchError{kind, std::move(detail)});
  }
  return static_cast<unsigned>(status);
}

}  // namespace qv::platform
