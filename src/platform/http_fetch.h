// One HTTPS GET whose answer is handed over as it arrives: the head once
// (status and announced length), then the body chunk by chunk, for the
// update checks, the download of a release, the change log and the
// connection test of the published entry (https_get.h). Redirects are
// followed, to HTTPS only, unless the request says not to; one deadline
// covers the whole exchange; the certificate is verified against the
// system's roots (or a test's own). A request may also set a floor rate:
// a transfer that stays below it for its whole window is given up. Either
// handler may stop the transfer by answering false. libcurl on Linux,
// WinHTTP on Windows.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace qv::platform {

// Fewer than `bytes_per_second` for `window` ends the transfer.
struct LowSpeedLimit {
  std::uint32_t bytes_per_second = 1;
  std::chrono::seconds window{60};
};

// The detail text of a transfer ended by its floor.
inline std::string low_speed_text(const LowSpeedLimit& floor) {
  return "the transfer stayed below " + std::to_string(floor.bytes_per_second) + " bytes per second for " +
         std::to_string(floor.window.count()) + " s";
}

struct HttpFetchRequest {
  std::string url;
  std::string user_agent;  // none sent when empty
  std::chrono::milliseconds timeout{20'000};
  // Trust roots in place of the system's; set only by tests with a CA of
  // their own.
  std::optional<std::filesystem::path> ca_file;
  std::string authorization;  // the Authorization header's whole value; none sent when empty
  bool follow_redirects = true;
  // No proxy at all (neither configured nor automatic).
  bool bypass_proxy = false;
  std::optional<LowSpeedLimit> low_speed;
};

struct HttpFetchHandlers {
  // The final answer's head, before any of its body.
  std::function<bool(unsigned status, std::optional<std::uint64_t> length)> on_head;
  std::function<bool(std::span<const char> chunk)> on_chunk;
};

struct HttpFetchError {
  enum class Kind {
    setup,    // the client could not be built
    connect,  // no answer head: resolve, connect, TLS, send, time-out before the head
    read,     // the body broke off (the time-out included)
    stopped,  // a handler answered false
    too_slow,  // below the request's floor rate for its window
  } kind = Kind::connect;
  std::string detail;  // the library's own text
  // "kind=timeout|slow|connect|request|body|transport" and, when the system
  // said, " io=Kind(os=N)".
  std::string cause;
  unsigned status = 0;  // the answer's status, when its head arrived
};

// Blocking for up to the timeout; answers the final status.
std::expected<unsigned, HttpFetchError> http_fetch(const HttpFetchRequest& request, const HttpFetchHandlers& handlers);

}  // namespace qv::platform
