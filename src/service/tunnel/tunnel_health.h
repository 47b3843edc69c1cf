// Whether the published entry of the last started provider works, and
// what the user sees about it: for Tailscale the node check, for a
// Cloudflare named tunnel the cloudflared child and its local readiness
// endpoint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "service/state/service_runtime.h"
#include "service/state/tunnel_records.h"
#include "core/base/result.h"
#include "core/http/local_client.h"

namespace qv::service::tunnel {

// The caller holds the service lock. Blocking (tool runs up to 2 x 15 s,
// or a 1.5 s probe). May record a cloudflared failure in the runtime and
// clear it (and the monitor's) once the edge connection is ready.
Result<service::TunnelCheck> check_tunnel_health(service::ServiceRuntime& rt);

// GET /ready on cloudflared's metrics port: true only when the body is an
// object whose "readyConnections" is an integer above 0 (the status line
// does not count). 1.5 s, at most 8,192 bytes; every problem reads false.
bool probe_cloudflared_ready(std::uint16_t metrics_port);

// "exit=<code>" and/or "detail=\"<last error line, else last line>\"",
// joined with ", "; none without either part.
std::optional<std::string> build_exit_diagnostic(const std::optional<std::string>& last_error_line,
                                                 const std::optional<std::string>& last_line,
                                                 std::optional<int> exit_code);

// Judges a /ready answer (pure): ready when the answer is complete and its
// body, whatever the status, counts at least one ready connection.
bool cloudflared_ready_answer(const http::ParsedAnswer& answer);

}  // namespace qv::service::tunnel
