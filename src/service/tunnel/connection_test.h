// Testing the published entry from this computer: one authenticated GET
// through the entry (the status's `url`) to a health route of this very
// service, judged into verified, inconclusive or failed. The agent-token
// probe sends a 30-second probe credential to "/agent/v1/health"; the
// legacy probe sends the legacy file token to "/api/health?compact=1".
// The result goes into the service status and one runtime record
// (category "health"); a change of the connection, the access policy or
// the token store while the request is out suppresses publication.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>  // boost 1.74 awaitable.hpp uses std::exchange unincluded

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "service/state/service_controller.h"

namespace qv::service::tunnel {

// Ends with the MagicDNS suffix ".ts.net" (ASCII letters lower-cased).
bool is_tailnet_host(std::string_view host);

// The entry when it is the bare TLS root of a host: scheme "https", no
// user information, path "/" or none, no query or fragment (a port is
// allowed).
struct EntryUrl {
  std::string host;  // as written, with a port when one was given
  std::string host_name;
};
enum class EntryRefusal { invalid, not_root };
std::expected<EntryUrl, EntryRefusal> parse_entry_url(std::string_view url);

struct ConnectionTestOptions {
  // Trust roots in place of the system's (tests only).
  std::optional<std::filesystem::path> ca_file;
};

// The window command's body: {verified, inconclusive, message} or the
// failure message.
boost::asio::awaitable<Result<nlohmann::ordered_json>> run_connection_test(std::shared_ptr<service::ServiceController> c,
                                                                           bool agent,
                                                                           ConnectionTestOptions options = {});

// The last entry check's result written into the status: only while the
// status still has the snapshot's url and api_port and api_up and
// funnel_up are both true; else "The connection changed during the test;
// test the current entry again".
Status publish_entry_health_result(service::ServiceController& c, const service::ServiceStatus& snapshot, bool verified,
                                   std::string note);

}  // namespace qv::service::tunnel
