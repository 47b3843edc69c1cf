// The connection page's wizard for a Cloudflare named tunnel: sign in
// through the browser ("tunnel login"), list the account's tunnels, create
// one, and bind a host name to one through a DNS route. Each step runs
// cloudflared; nothing is stored here (the chosen tunnel and host name are
// saved with the provider). A tunnel name, tunnel id or host name that
// cloudflared could read as an option (a leading "-") is refused before it
// reaches a command line.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/result.h"

namespace qv::service::tunnel {

inline constexpr std::chrono::seconds kCloudflareLoginWait{180};

// Every character an ASCII letter, digit, "-" or "_" (the empty text too).
bool is_valid_tunnel_name(std::string_view name);

struct CloudflareWizardRequest {
  std::string action;
  std::optional<std::string> name;
  std::optional<std::string> hostname;
};

// The window command's body: refuses outside production and without
// cloudflared; answers {message} or {tunnels: [{id, name}, ...]}.
// Blocking: a sign-in waits up to `login_wait` for the browser.
Result<nlohmann::ordered_json> cloudflare_action(bool production, const CloudflareWizardRequest& request,
                                                 std::chrono::milliseconds login_wait = kCloudflareLoginWait);

}  // namespace qv::service::tunnel
