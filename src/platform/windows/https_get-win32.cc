/*
 * Sends one HTTPS GET with an Authorization header through WinHTTP, blocking, and returns the
 * status and whole body or a failure that says how far it got. Control runs from cracking the URL
 * through session, connection and request handles to a read loop. Errors before the body carry
 * Stage::Connect; later ones carry the bytes received and the status. An HTTP error status such as
 * 404 still counts as an answer.
 */
#include "platform/https_get.h"

#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <vector>

#include "platform/error.h"
#include "platform/error_kind.h"
#include "platform/windows/wide-win32.h"

namespace qv::platform {

namespace {

// Locals close in reverse order of declaration: request, connection, session. Each is filled in
// place and not copied, since a copy would close the same handle twice.
struct InternetHandle {
  HINTERNET h = nullptr;
  ~InternetHandle() {
    if (h) WinHttpCloseHandle(h);
  }
};

// Gives a coarse kind first, then the io kind and raw code: ERROR_WINHTTP_TIMEOUT yields
// "kind=timeout io=...(os=12002)". Codes not listed become "transport".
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

// Reads the thread's last error, so call it straight after the failing call, before anything else
// can overwrite that value.
HttpsGetFailure failure(HttpsGetFailure::Stage stage, std::size_t received, unsigned status) {
  return HttpsGetFailure{stage, describe(GetLastError()), received, status};
}

}  // namespace

std::expected<HttpsAnswer, HttpsGetFailure> https_get(const HttpsGetRequest& request) {
  using Stage = HttpsGetFailure::Stage;
  const std::wstring url = to_wide(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  wchar_t host[256]{};
  wchar_t path[2048]{};
  // Supplying buffers makes WinHttpCrackUrl copy each part out; the lengths leave room for the
  // terminator. A part too long for its buffer fails as a bad request.
  parts.lpszHostName = host;
  parts.dwHostNameLength = 255;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 2047;
  wchar_t extra[2048]{};
  parts.lpszExtraInfo = extra;
  parts.dwExtraInfoLength = 2047;
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts) || parts.nScheme != INTERNET_SCHEME_HTTPS)
    return std::unexpected(HttpsGetFailure{Stage::Connect, "kind=request", 0, 0});

  // The automatic system proxy is WinHTTP's default access type; a bypass
  // asks for none at all.
  InternetHandle session{WinHttpOpen(L"Quorvane", request.bypass_proxy ? WINHTTP_ACCESS_TYPE_NO_PROXY
                                                                      : WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)};
  if (!session.h) return std::unexpected(failure(Stage::Connect, 0, 0));
  // WinHTTP applies this limit to resolving, connecting, sending and receiving separately, so it
  // does not bound the whole transfer.
  const int ms = static_cast<int>(request.timeout.count());
  WinHttpSetTimeouts(session.h, ms, ms, ms, ms);
  InternetHandle connection{WinHttpConnect(session.h, host, parts.nPort, 0)};
  if (!connection.h) return std::unexpected(failure(Stage::Connect, 0, 0));
  // Cracking splits "/a?x=1" into "/a" and "?x=1"; the request needs them joined again.
  std::wstring object = std::wstring(path) + extra;
  InternetHandle req{WinHttpOpenRequest(connection.h, L"GET", object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE)};
  if (!req.h) return std::unexpected(failure(Stage::Connect, 0, 0));
  // A redirect is to come back as the answer, not be followed with the Authorization header.
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(req.h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never));
  const std::wstring header = L"Authorization: " + to_wide(request.authorization);
  const auto started = std::chrono::steady_clock::now();
  if (!WinHttpSendRequest(req.h, header.c_str(), static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(req.h, nullptr))
    return std::unexpected(failure(Stage::Connect, 0, 0));
  DWORD status = 0;
  DWORD size = sizeof(status);
  WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                      &status, &size, WINHTTP_NO_HEADER_INDEX);
  std::string body;
  std::vector<char> chunk(16384);
  for (;;) {
    // Bounds a body that trickles in, where no single read times out. The clock includes sending
    // and is checked between reads. Setting the last error lets failure() report a timeout.
    if (std::chrono::steady_clock::now() - started > request.timeout) {
      SetLastError(ERROR_WINHTTP_TIMEOUT);
      return std::unexpected(failure(Stage::Read, body.size(), status));
    }
    DWORD got = 0;
    if (!WinHttpReadData(req.h, chunk.data(), static_cast<DWORD>(chunk.size()), &got))
      return std::unexpected(failure(Stage::Read, body.size(), status));
    if (got == 0) break;
    // Checked before appending, so body never exceeds the limit: with a limit of 20000, 16384
    // bytes held and 5000 more give TooLarge with 16384 received.
    if (body.size() + got > request.body_limit)
      return std::unexpected(HttpsGetFailure{Stage::TooLarge, "kind=body", body.size(), status});
    body.append(chunk.data(), got);
  }
  return HttpsAnswer{status, std::move(body)};
}

}  // namespace qv::platform
