// The records that the service life cycle and the tunnel code pass
// between them: what this program owns on the Tailscale node, the result
// of a tunnel check, and what the output readers know about a running
// cloudflared.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/language.h"
#include "core/base/mutex.h"

namespace qv::service {

// What this program knows it owns on the Tailscale node.
struct TunnelOwnership {
  enum class Kind : std::uint8_t {
    none,      // nothing known to be owned; a start creates or adopts a rule
    recorded,  // a rule this program created; `mapping` is its entry
    process,   // cloudflared child or simulated connection: no Tailscale rule
    adopted,   // a rule forwarding to us that we did not record; used unchanged
  };
  Kind kind = Kind::none;
  nlohmann::json mapping;  // Recorded only

  static TunnelOwnership none() { return {}; }
  static TunnelOwnership process() { return {Kind::process, nullptr}; }
  static TunnelOwnership adopted() { return {Kind::adopted, nullptr}; }
  static TunnelOwnership recorded(nlohmann::json m) { return {Kind::recorded, std::move(m)}; }
  bool operator==(const TunnelOwnership&) const = default;
};

struct CloudflaredFailure {
  std::string message;  // localized class text
  std::string at;       // RFC 3339 UTC, whole seconds, "+00:00"
  bool operator==(const CloudflaredFailure&) const = default;
};

// The result of a tunnel health check, members in this order.
struct TunnelCheck {
  std::string note;
  std::vector<std::string> health_warnings;
  std::optional<CloudflaredFailure> failure;
  std::optional<std::string> url;
  std::optional<std::string> exit_diagnostic;
  std::optional<std::uint16_t> effective_https_port;
  std::optional<std::uint16_t> relocated_from;
  bool up = false;     // the tunnel is in place
  bool ready = false;  // the entry is ready for traffic
  bool out_of_sync = false;
  bool operator==(const TunnelCheck&) const = default;
};

// Filled by the two output readers of one cloudflared child and read by
// the health check; a fresh one for every child.
struct CloudflaredMonitor {
  Mutex mutex;
  std::optional<CloudflaredFailure> failure GUARDED_BY(mutex);
  std::optional<std::string> last_error_line GUARDED_BY(mutex);
  std::optional<std::string> last_line GUARDED_BY(mutex);
  std::uint16_t metrics_port GUARDED_BY(mutex) = 0;  // 0: not yet known
  Language language GUARDED_BY(mutex) = Language::en;
};

}  // namespace qv::service
