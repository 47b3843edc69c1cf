#include "platform/http_fetch.h"

#include <windows.h>
#include <winhttp.h>

#include <vector>

#include "platform/windows/wide-win32.h"

namespace qv::platform {

namespace {

struct Handle {
  HINTERNET h = nullptr;
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
};

HttpFetchError failure(HttpFetchError::Kind kind, const char* what) {
  return HttpFetchError{kind, std::string(what) + " (error " + std::to_string(GetLastError()) + ")"};
}

}  // namespace

std::expected<unsigned, HttpFetchError> http_fetch(const HttpFetchRequest& request, const HttpFetchHandlers& handlers) {
  using Kind = HttpFetchError::Kind;
  const auto deadline = std::chrono::steady_clock::now() + request.timeout;
  // Trust roots of a test's own are a Linux test facility only.
  if (request.ca_file) return std::unexpected(HttpFetchError{Kind::setup, "custom trust roots are not supported"});
  std::wstring url = to_wide(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts) || parts.nScheme != INTERNET_SCHEME_HTTPS)
    return std::unexpected(HttpFetchError{Kind::setup, "not an HTTPS address"});
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

  Handle session{WinHttpOpen(to_wide(request.user_agent).c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)};
  if (!session.h) return std::unexpected(failure(Kind::setup, "WinHttpOpen"));
  const int ms = static_cast<int>(request.timeout.count());
  WinHttpSetTimeouts(session.h, ms, ms, ms, ms);
  DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  WinHttpSetOption(session.h, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof(redirects));
  Handle connection{WinHttpConnect(session.h, host.c_str(), parts.nPort, 0)};
  if (!connection.h) return std::unexpected(failure(Kind::connect, "WinHttpConnect"));
  Handle req{WinHttpOpenRequest(connection.h, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE)};
  if (!req.h) return std::unexpected(failure(Kind::setup, "WinHttpOpenRequest"));
  if (!WinHttpSendRequest(req.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    return std::unexpected(failure(Kind::connect, "WinHttpSendRequest"));
  if (!WinHttpReceiveResponse(req.h, nullptr)) return std::unexpected(failure(Kind::connect, "WinHttpReceiveResponse"));

  DWORD status = 0, size = sizeof(status);
  if (!WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX))
    return std::unexpected(failure(Kind::connect, "WinHttpQueryHeaders"));
  std::optional<std::uint64_t> length;
  wchar_t text[32] = {};
  DWORD text_size = sizeof(text);
  if (WinHttpQueryHeaders(req.h, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &text_size,
                          WINHTTP_NO_HEADER_INDEX))
    length = std::wcstoull(text, nullptr, 10);
  if (handlers.on_head && !handlers.on_head(status, length))
    return std::unexpected(HttpFetchError{Kind::stopped, "stopped by the reader"});

  std::vector<char> buffer(64 * 1024);
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline)
      return std::unexpected(HttpFetchError{Kind::read, "the request timed out"});
    DWORD got = 0;
    if (!WinHttpReadData(req.h, buffer.data(), static_cast<DWORD>(buffer.size()), &got))
      return std::unexpected(failure(Kind::read, "WinHttpReadData"));
    if (got == 0) break;
    if (handlers.on_chunk && !handlers.on_chunk(std::span<const char>(buffer.data(), got)))
      return std::unexpected(HttpFetchError{Kind::stopped, "stopped by the reader"});
  }
  return static_cast<unsigned>(status);
}

}  // namespace qv::platform
