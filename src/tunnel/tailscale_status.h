// What the connector reads from the node status that `tailscale status
// --json` prints: the node's HTTPS host name, and its health messages
// condensed into at most four masked warning lines and one flag for a
// lost connection to the coordination server. Pure functions.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/util/result.h"

namespace qv {

struct TailscaleHealth {
  std::vector<std::string> warnings;  // at most 4
  bool coordination_issue = false;    // any message, not only the first four
};

// The first non-blank `CertDomains` entry, trimmed; refuses a node whose
// `BackendState` is a text other than "Running", and a tailnet without
// HTTPS certificates. Localized refusals.
Result<std::string> tailscale_cert_domain(const nlohmann::json& status);

TailscaleHealth classify_tailscale_health(const nlohmann::json& status);

}  // namespace qv
