// The Tailscale node's forwarding configuration (what `tailscale serve
// status --json` and `tailscale funnel status --json` print) and the
// decisions made on it for one HTTPS port: whether the port is free,
// carries exactly this connector's rule, or carries something that must
// not be touched; whether a Serve or Funnel rule forwards the port to the
// local API; and which address such a rule serves.
//
// Objects are visited in ascending key order (nlohmann::json keeps its
// keys sorted). Everything but query_serve_status is a pure function.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/result.h"

namespace qv::service::tunnel {

// Runs "serve"/"funnel" "status" "--json" (15 s) and parses the output;
// its shape is not checked here. Localized failures.
Result<nlohmann::json> query_serve_status(std::string_view sub_command);

// A JSON string equal to "http://127.0.0.1:<local_port>" once every
// trailing "/" is removed; nothing else counts.
bool is_our_proxy_target(const nlohmann::json& value, std::uint16_t local_port);

bool port_allows_funnel(const nlohmann::json& config, std::uint16_t https_port);
bool has_serve_route_to_us(const nlohmann::json& config, std::uint16_t local_port,
                           std::uint16_t https_port);
bool has_funnel_route_to_us(const nlohmann::json& config, std::uint16_t local_port,
                            std::uint16_t https_port);

// "https://host" (":443" dropped) or "https://host:port" of the first rule
// of the requested kind that forwards the port to us.
std::optional<std::string> serve_entry_url(const nlohmann::json& config, std::uint16_t local_port,
                                           std::uint16_t https_port, bool funnel);

// Structural screening: none when the port's configuration may be
// changed, else the localized refusal. Callers pass depth 0.
std::optional<std::string> classify_serve_port(const nlohmann::json& config,
                                               std::uint16_t local_port, std::uint16_t https_port,
                                               unsigned depth = 0);

struct ServeTakeover {
  enum class Kind : std::uint8_t { free, ours, refused };
  Kind kind = Kind::free;
  // Ours: {"AllowFunnel": {...}, "TCP": <the port's entry>, "Web": {key: entry}}.
  nlohmann::json mapping;
  std::string refusal;  // Refused

  static ServeTakeover free() { return {}; }
  static ServeTakeover ours(nlohmann::json m) { return {Kind::ours, std::move(m), {}}; }
  static ServeTakeover refused(std::string why) { return {Kind::refused, nullptr, std::move(why)}; }
};

// Whether this connector may use the port for a rule of the requested
// kind (Funnel when `funnel`, else Serve). A refusal means: change nothing.
ServeTakeover check_serve_takeover(const nlohmann::json& config, std::uint16_t local_port,
                                   std::uint16_t https_port, bool funnel);

}  // namespace qv::service::tunnel
