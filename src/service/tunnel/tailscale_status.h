// What the connector reads from the node status that `tailscale status
// --json` prints: the node's HTTPS host name, and its health messages
// condensed into at most four masked warning lines and one flag for a
// lost connection to the coordination server. Pure functions.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/language.h"
#include "core/base/result.h"

namespace qv::service::tunnel {

// The message of the JSON-or-failure step for the node status.
inline constexpr Message kNodeStatusUnparsable{{"无法解析节点状态", "Failed to parse the node status",
                                                "ノードの状態を解析できませんでした",
                                                "노드 상태를 해석하지 못했습니다"}};

struct TailscaleHealth {
  std::vector<std::string> warnings;  // at most 4
  bool coordination_issue = false;    // any message, not only the first four
};

// The first non-blank `CertDomains` entry, trimmed; refuses a node whose
// `BackendState` is a text other than "Running", and a tailnet without
// HTTPS certificates. Localized refusals.
Result<std::string> tailscale_cert_domain(const nlohmann::json& status);

TailscaleHealth classify_tailscale_health(const nlohmann::json& status);

}  // namespace qv::service::tunnel
