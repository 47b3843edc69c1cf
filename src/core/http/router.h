// Routing of requests to handlers.
//
// A router holds routes (one method and one path template each), nested
// routers mounted under a prefix, and a fallback. A path template is made
// of "/"-separated segments; a segment "{name}" matches any one non-empty
// segment and binds it, percent-decoded, as a path parameter. The fallback
// answers both unknown paths and known paths with another method, so the
// bare 404 and 405 answers of a framework never reach a client.
//
// Routers are built once, then shared read-only by every connection.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/http/http_types.h"

namespace qv::http {

using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;

class Router {
 public:
  // Registers a route; routes are tried in registration order.
  Router& route(beast_http::verb method, std::string path_template, Handler h, RouteTraits traits = {});
  Router& fallback(Handler h);
  // Mounts `inner` under `prefix` ("/agent/v1"): a path equal to the
  // prefix, or below it, is resolved by `inner` against the rest.
  Router& nest(std::string prefix, Router inner);
  // A check every request passes before its route is resolved; one it
  // refuses is answered by `refusal` (labelled with its path). Only the
  // router that resolves the request checks it, not those mounted in it.
  Router& gate(std::function<bool(const RequestHead&)> admits, Handler refusal);

  // The handler for the request, with `head.route_label`,
  // `head.route_traits` and `head.params` filled in. Null only when neither a route nor any
  // fallback on the way applies.
  const Handler* resolve(RequestHead& head) const;

  // Every route, nested ones with their mount prefix, in registration
  // order (mounts after the router's own routes): the method and the
  // full template ("/agent/v1/exec/{job_id}").
  struct RouteEntry {
    beast_http::verb method;
    std::string path_template;
  };
  std::vector<RouteEntry> route_table() const;

 private:
  struct Route {
    beast_http::verb method;
    std::string path_template;
    std::vector<std::string> segments;
    Handler handler;
    RouteTraits traits;
  };
  struct Mount {
    std::string prefix;
    std::shared_ptr<const Router> router;
  };
  const Handler* resolve_at(RequestHead& head, std::string_view path, const std::string& mounted_at) const;

  std::vector<Route> routes_;
  std::vector<Mount> mounts_;
  Handler fallback_;
  std::function<bool(const RequestHead&)> admits_;
  Handler refusal_;
};

}  // namespace qv::http
