// The ownership record `tunnel-owner-v2.json`: which Tailscale forwarding
// rule this program created (local port, provider, HTTPS port and the
// rule's entry as the node reported it), so that a rule created before a
// restart is still recognised as ours and withdrawn by a later pause.
//
// Written as one compact JSON object without a final newline, keys in the
// order port, provider, https_port, mapping:
//   {"port":18790,"provider":"tailscale","https_port":443,"mapping":null}
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/stores/desktop_state.h"
#include "core/stores/store_file.h"
#include "service/state/service_runtime.h"
#include "core/base/result.h"

namespace qv::service::tunnel {

inline constexpr std::string_view kTunnelOwnerFileName = "tunnel-owner-v2.json";

struct Owner {
  std::uint16_t port = 0;
  stores::TunnelProvider provider = stores::TunnelProvider::tailscale;
  std::uint16_t https_port = 443;
  nlohmann::json mapping;  // null while the rule is being created
  bool operator==(const Owner&) const = default;
};

// The record's bytes; an HTTPS port of 0 is written as 443.
std::string tunnel_owner_record_text(const Owner& owner);

// Atomic write. Any failure: "Could not save the tunnel ownership record;
// changing the entry was refused" (localized; the previous file stays).
Status write_tunnel_owner_record(const std::filesystem::path& data_dir, std::uint16_t https_port,
                                 stores::TunnelProvider provider, std::uint16_t local_port,
                                 const std::optional<nlohmann::json>& mapping);

// A missing file counts as removed. Other failures: "The entry was
// stopped, but cleaning up the ownership record failed" (localized).
Status remove_tunnel_owner_record(const std::filesystem::path& data_dir);

// Reads a record: the object with its keys in any order (unknown keys
// ignored) or the array [port, provider, https_port, mapping];
// "cloudflare_quick" reads as "tailscale"; a missing mapping is null. A
// missing, repeated or mistyped field, or a port beyond 65535, is refused
// with the reader's plain English text.
Result<Owner> parse_tunnel_owner_record(std::string_view text);

// None when the file does not exist; read and content failures keep their
// kind for the start-up checks.
std::expected<std::optional<Owner>, stores::StoreError> read_tunnel_owner_record(
    const std::filesystem::path& data_dir);

// The ownership at start from the record read at start-up: a confirmed
// rule (non-null mapping) of a Tailscale provider becomes `recorded`, with
// the provider, HTTPS port and local port it was created for, so that a
// pause before the next start withdraws it. Anything else leaves the
// runtime as it is (`none`): a rule whose creation was cut short is not
// provably ours.
void restore_tunnel_ownership(service::ServiceRuntime& rt, const std::optional<Owner>& owner);

}  // namespace qv::service::tunnel
