/*
 * Performs one HTTPS GET through WinHTTP and streams the body to the caller's handlers. The
 * address is split, session, connection and request are opened in turn, and on_head sees the
 * status and length before on_chunk receives data. The body loop enforces an overall deadline and,
 * if asked, a minimum transfer rate. Any HTTP status, 404 included, is returned as a value; errors
 * are for requests that could not be completed or that a handler stopped.
 */
#include "platform/http_fetch.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <vector>

#include "platform/error.h"
#include "platform/error_kind.h"
#include "platform/windows/wide-win32.h"

namespace qv::platform {

namespace {

// Closes its handle on every way out of http_fetch. Locals are destroyed in reverse order, so the
// request goes before the connection and the connection before the session.
struct Handle {
  HINTERNET h = nullptr;
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
};

// Builds the machine-readable detail: a timeout, code 12002, starts with kind=timeout and ends
// with (os=12002).
std::string describe(DWORD code) {
  std::string kind;
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: kind = "timeout"; break;
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_CONNECTION_ERROR: kind = "connect"; break;
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: kind = "request"; break;
    default: kind = "transport"; break;
  }
  SysError e{static_cast<int>(code), ""};
  return "kind=" + kind + " io=" + std::string(io_error_kind_name(io_error_kind(e))) + "(os=" + std::to_string(code) +
         ")";
}

HttpFetchError failure(HttpFetchError::Kind kind, const char* what, unsigned status = 0) {
  // Read before the strings are built, since other calls may change the last error. Callers must
  // likewise call this directly after the failing function.
  const DWORD code = GetLastError();
  return HttpFetchError{kind, std::string(what) + " (error " + std::to_string(code) + ")", describe(code), status};
}

// `status` is 0 when the time ran out before a response head arrived.
HttpFetchError too_slow(const LowSpeedLimit& floor, unsigned status) {
  return HttpFetchError{HttpFetchError::Kind::too_slow, low_speed_text(floor), "kind=slow", status};
}

}  // namespace

std::expected<unsigned, HttpFetchError> http_fetch(const HttpFetchRequest& request, const HttpFetchHandlers& handlers) {
  using Kind = HttpFetchError::Kind;
  // Fixed once at the start, so time spent connecting is taken from what is left for the body.
  const auto deadline = std::chrono::steady_clock::now() + request.timeout;
  // Trust roots of a test's own are a Linux test facility only.
  if (request.ca_file)
    return std::unexpected(HttpFetchError{Kind::setup, "custom trust roots are not supported", "kind=transport"});
  std::wstring url = to_wide(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  // A length of -1 with no buffer asks WinHttpCrackUrl for pointers into `url` instead of copies.
  // They are not terminated, hence the explicit lengths when the strings are built below.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts) || parts.nScheme != INTERNET_SCHEME_HTTPS)
    return std::unexpected(HttpFetchError{Kind::setup, "not an HTTPS address", "kind=request"});
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  // The query is a separate part: /a?b=1 is split into /a and ?b=1, and both belong in the
  // request.
  if (parts.lpszExtraInfo) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

  // The automatic system proxy is WinHTTP's default access type; a bypass
  // asks for none at all.
  const std::wstring agent = request.user_agent.empty() ? L"Quorvane" : to_wide(request.user_agent);
  Handle session{WinHttpOpen(agent.c_str(),
                             request.bypass_proxy ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)};
  if (!session.h) return std::unexpected(failure(Kind::setup, "WinHttpOpen"));
  const int ms = static_cast<int>(request.timeout.count());
  // WinHTTP has no floor rate: a wait for data is bounded by the floor's
  // window, and the reads below count the bytes of each window.
  int receive_ms = ms;
  // With a timeout of 60000 ms and a window of 10 s, a wait for data ends after 10000 ms.
  if (request.low_speed)
    receive_ms = std::min<int>(ms, static_cast<int>(std::chrono::milliseconds(request.low_speed->window).count()));
  WinHttpSetTimeouts(session.h, ms, ms, ms, receive_ms);
  // When redirects are followed, one that leads from HTTPS to plain HTTP is still refused.
  // Otherwise the redirect response itself is handed to the caller.
  DWORD redirects = request.follow_redirects ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                                             : WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(session.h, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof(redirects));
  Handle connection{WinHttpConnect(session.h, host.c_str(), parts.nPort, 0)};
  if (!connection.h) return std::unexpected(failure(Kind::connect, "WinHttpConnect"));
  Handle req{WinHttpOpenRequest(connection.h, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE)};
  if (!req.h) return std::unexpected(failure(Kind::setup, "WinHttpOpenRequest"));
  const std::wstring header =
      request.authorization.empty() ? std::wstring() : L"Authorization: " + to_wide(request.authorization);
  // A header length of -1 lets WinHTTP measure the terminated string.
  if (!WinHttpSendRequest(req.h, header.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : header.c_str(),
                          header.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    return std::unexpected(failure(Kind::connect, "WinHttpSendRequest"));
  if (!WinHttpReceiveResponse(req.h, nullptr)) {
    // With a floor set, the receive timeout may be the shorter window. Running out of time before
    // the deadline then means the server was too slow, not that the request timed out.
    if (request.low_speed && GetLastError() == ERROR_WINHTTP_TIMEOUT && std::chrono::steady_clock::now() < deadline)
      return std::unexpected(too_slow(*request.low_speed, 0));
    return std::unexpected(failure(Kind::connect, "WinHttpReceiveResponse"));
  }

  DWORD status = 0, size = sizeof(status);
  if (!WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX))
    return std::unexpected(failure(Kind::connect, "WinHttpQueryHeaders"));
  // Read as text because the plain numeric form is 32 bits wide and could not hold a length of 4
  // GiB or more. It stays empty when the server sends no such header.
  std::optional<std::uint64_t> length;
  wchar_t text[32] = {};
  DWORD text_size = sizeof(text);
  if (WinHttpQueryHeaders(req.h, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &text_size,
                          WINHTTP_NO_HEADER_INDEX))
    length = std::wcstoull(text, nullptr, 10);
  const HttpFetchError stopped{Kind::stopped, "stopped by the reader", "kind=body", static_cast<unsigned>(status)};
  if (handlers.on_head && !handlers.on_head(status, length)) return std::unexpected(stopped);

  std::vector<char> buffer(64 * 1024);
  auto window_start = std::chrono::steady_clock::now();
  std::uint64_t window_bytes = 0;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now > deadline)
      return std::unexpected(HttpFetchError{Kind::read, "the request timed out",
                                            describe(ERROR_WINHTTP_TIMEOUT), static_cast<unsigned>(status)});
    // A floor of 1000 bytes per second over 10 s needs 10000 bytes, so 9999 fail. Each window
    // starts again from zero, and a surplus is not carried over. Time spent inside on_chunk counts
    // too.
    if (request.low_speed && now - window_start >= request.low_speed->window) {
      const auto seconds = static_cast<std::uint64_t>(request.low_speed->window.count());
      if (window_bytes < request.low_speed->bytes_per_second * seconds)
        return std::unexpected(too_slow(*request.low_speed, status));
      window_start = now;
      window_bytes = 0;
    }
    // A read asks only for what has arrived: WinHttpReadData alone waits
    // to fill its buffer, so a server sending a byte at a time would hold
    // the transfer past its deadline and its floor. Each wait is bounded by
    // what is left of the deadline.
    auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    // The extra millisecond above keeps the wait from rounding down to 0 just before the deadline.
    if (request.low_speed) wait_ms = std::min<long long>(wait_ms, receive_ms);
    DWORD wait = static_cast<DWORD>(wait_ms);
    WinHttpSetOption(req.h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &wait, sizeof(wait));
    DWORD available = 0, got = 0;
    // Zero bytes available marks the end of the body: the read is skipped, `got` stays 0 and the
    // loop ends below. If more has arrived than the buffer holds, the rest is fetched in the next
    // round.
    if (!WinHttpQueryDataAvailable(req.h, &available) ||
        (available > 0 &&
         !WinHttpReadData(req.h, buffer.data(), std::min<DWORD>(available, static_cast<DWORD>(buffer.size())), &got))) {
      if (request.low_speed && GetLastError() == ERROR_WINHTTP_TIMEOUT && std::chrono::steady_clock::now() < deadline)
        return std::unexpected(too_slow(*request.low_speed, status));
      return std::unexpected(failure(Kind::read, "WinHttpReadData", status));
    }
    if (got == 0) break;
    window_bytes += got;
    // The span points into `buffer`, which the next read overwrites, so a handler must copy what
    // it wants to keep.
    if (handlers.on_chunk && !handlers.on_chunk(std::span<const char>(buffer.data(), got)))
      return std::unexpected(stopped);
  }
  return static_cast<unsigned>(status);
}

}  // namespace qv::platform
