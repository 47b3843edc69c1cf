#include "core/http/router.h"

#include <boost/beast/core/string.hpp>

#include "core/http/query.h"

namespace qv::http {
namespace {

std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.empty() || path == "/") return out;
  if (path.front() == '/') path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

bool is_param(std::string_view seg) { return seg.size() >= 2 && seg.front() == '{' && seg.back() == '}'; }

bool match(const std::vector<std::string>& tmpl, const std::vector<std::string_view>& segs,
           std::map<std::string, std::string>* params) {
  if (tmpl.size() != segs.size()) return false;
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (is_param(tmpl[i])) {
      if (segs[i].empty()) return false;
    } else if (tmpl[i] != segs[i]) {
      return false;
    }
  }
  if (params) {
    for (std::size_t i = 0; i < tmpl.size(); ++i)
      if (is_param(tmpl[i]))
        (*params)[tmpl[i].substr(1, tmpl[i].size() - 2)] = percent_decode_path_lossy(segs[i]);
  }
  return true;
}

}  // namespace

std::optional<std::string_view> RequestHead::header(std::string_view name) const {
  auto it = headers.find(boost::beast::string_view(name.data(), name.size()));
  if (it == headers.end()) return std::nullopt;
  auto v = it->value();
  return std::string_view(v.data(), v.size());
}

Router& Router::route(beast_http::verb method, std::string path_template, Handler h, RouteTraits traits) {
  Route r{method, std::move(path_template), {}, std::move(h), traits};
  for (auto seg : split_segments(r.path_template)) r.segments.emplace_back(seg);
  routes_.push_back(std::move(r));
  return *this;
}

Router& Router::fallback(Handler h) {
  fallback_ = std::move(h);
  return *this;
}

Router& Router::gate(std::function<bool(const RequestHead&)> admits, Handler refusal) {
  admits_ = std::move(admits);
  refusal_ = std::move(refusal);
  return *this;
}

Router& Router::nest(std::string prefix, Router inner) {
  mounts_.push_back({std::move(prefix), std::make_shared<const Router>(std::move(inner))});
  return *this;
}

const Handler* Router::resolve(RequestHead& head) const {
  head.params.clear();
  head.allowed_methods.clear();
  if (admits_ && !admits_(head)) {
    head.route_label = head.path.empty() ? "/" : head.path;
    head.route_traits = {};
    return &refusal_;
  }
  return resolve_at(head, head.path, "");
}

const Handler* Router::resolve_at(RequestHead& head, std::string_view path, const std::string& mounted_at) const {
  for (const auto& m : mounts_) {
    if (path.starts_with(m.prefix) && (path.size() == m.prefix.size() || path[m.prefix.size()] == '/')) {
      std::string_view rest = path.substr(m.prefix.size());
      if (const Handler* h = m.router->resolve_at(head, rest, mounted_at + m.prefix)) return h;
    }
  }
  auto segs = split_segments(path);
  std::vector<beast_http::verb> allowed;
  for (const auto& r : routes_) {
    if (!match(r.segments, segs, nullptr)) continue;
    if (r.method != head.method) {
      allowed.push_back(r.method);
      continue;
    }
    match(r.segments, segs, &head.params);
    head.route_label = mounted_at + r.path_template;
    head.route_traits = r.traits;
    return &r.handler;
  }
  // Unknown path, or a known path with another method.
  if (fallback_) {
    head.route_label = head.path.empty() ? "/" : head.path;
    head.allowed_methods = std::move(allowed);
    head.route_traits = {};
    return &fallback_;
  }
  return nullptr;
}

std::vector<Router::RouteEntry> Router::route_table() const {
  std::vector<RouteEntry> out;
  for (const auto& r : routes_) out.push_back({r.method, r.path_template});
  for (const auto& m : mounts_)
    for (RouteEntry& e : m.router->route_table()) out.push_back({e.method, m.prefix + e.path_template});
  return out;
}

}  // namespace qv::http
