// The service's own health probe of its API (an exchange with the local
// listener, core/http/local_client.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>  // boost/asio/awaitable.hpp uses std::exchange

#include <boost/asio/awaitable.hpp>

#include "core/base/result.h"
#include "core/http/local_client.h"

namespace qv::access {
class AccessRuntime;
}  // namespace qv::access

namespace qv::api {
struct ApiState;
}

namespace qv::service {

// What one health check found.
struct HealthProbe {
  Status status;  // healthy, or the diagnostic
  // Nothing accepted the connection (refused): no listener is there. A
  // listener that is only slow, or answers wrongly, is not missing.
  bool no_listener = false;
  // The deadline passed first: the request may still wait in the server.
  bool timed_out = false;
};

// The service's own health check on 127.0.0.1:port: GET `path` with the
// bearer credential, 5 s, at most 16,384 bytes. Healthy only on a 200
// answer whose body is an object with "ok" true and "version" equal to
// `expected_version` (a text). Failure texts are English diagnostics that
// name the stage ("stage=connect error=ConnectionRefused (os=111) ...").
// Blocking.
HealthProbe probe_api_health_blocking(std::uint16_t port, std::string path, std::string credential,
                                      std::string expected_version);

// The service's own probe of the surface that is on: the agent health
// route with a fresh probe credential (valid 30 s; withdrawn when the
// probe ends, unless a newer probe replaced it or the probe timed out: its
// request may still wait in a busy server, and is answered) when at
// least one agent token exists; else the legacy health route with the
// legacy token when that surface is on; else "no local API surface
// enabled (agent=false, legacy=false)" at once, without a connection.
// Locks are held only to copy what the request needs; the exchange runs
// on the blocking pool.
boost::asio::awaitable<HealthProbe> probe_local_api_health(std::shared_ptr<access::AccessRuntime> access,
                                                           const api::ApiState& api, std::uint16_t port);

// Judges the answer of the health check (pure): `bytes` as received and
// what the parser made of them.
Status judge_health_answer(std::string_view bytes, const http::ParsedAnswer& answer, std::string_view path,
                           std::string_view expected_version);

}  // namespace qv::service
