// The names the local server answers to. A page of another site whose own
// name was pointed at 127.0.0.1 (DNS rebinding) reaches the loopback port
// with that name as its Host; the server answers only the loopback address
// with its port and the name its tunnel currently publishes, so such a
// page never reaches a route, its authentication or an attempt counter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/mutex.h"
#include "core/http/http_types.h"

namespace qv::http {

// The Host forms of a published HTTPS entry ("https://name" or
// "https://name:8443", a path after it ignored), lower-case: "name" and
// "name:443" for the default port, "name:8443" otherwise. None for a text
// that is no such entry.
std::vector<std::string> published_host_forms(std::string_view entry_url);

class ServedNames {
 public:
  // The entry the tunnel publishes now, or none: its name replaces the
  // one published before.
  void set_published_entry(const std::optional<std::string>& entry_url);

  // Whether the request names this server: exactly one Host field equal,
  // ignoring ASCII case, to "127.0.0.1:<port>", "localhost:<port>" or a
  // published form; an HTTP/1.0 request may carry none.
  bool accepts(const RequestHead& head, std::uint16_t loopback_port) const;

 private:
  mutable SharedMutex mu_;
  std::vector<std::string> published_ GUARDED_BY(mu_);
};

}  // namespace qv::http
