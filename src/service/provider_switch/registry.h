// Connection switch requests: an agent asks to move the published
// connection to another provider or HTTPS port, and nothing changes until
// the user confirms it in the window. The registry validates and holds the
// requests, keeps at most one in flight (waiting or being applied), keeps
// a short history that the requesting agent can poll, limits each token to
// five requests per 300 s, expires a waiting request after 180 s (lazily,
// on the next operation) and cancels it when the service stops or the
// requesting token loses its rights. Nothing is persisted.
//
// Locking: one mutex guards the registry's contents; it is taken briefly
// and never held across file, tool or network work. The change hook is
// called only after the mutex is released (so it may call back in).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/mutex.h"
#include "core/base/result.h"
#include "core/stores/agent_token_store.h"
#include "core/stores/desktop_state.h"

namespace qv::service::provider_switch {

using SwitchClock = std::chrono::steady_clock;
using MonoTime = SwitchClock::time_point;

inline constexpr std::chrono::seconds kSwitchExpiry{180};
inline constexpr std::chrono::seconds kSwitchHistoryRetention{600};
inline constexpr std::chrono::seconds kSwitchRateWindow{300};
inline constexpr std::uint32_t kSwitchRateMax = 5;
inline constexpr std::size_t kSwitchHistoryKeep = 16;

enum class SwitchStatus : std::uint8_t { awaiting_confirmation, applying, completed, failed, denied, expired };
std::string_view switch_status_name(SwitchStatus s);
inline bool is_terminal(SwitchStatus s) { return static_cast<std::uint8_t>(s) >= 2; }

enum class ExposureChange : std::uint8_t { expand_to_public, narrow_to_tailnet, same_public };
std::string_view exposure_change_name(ExposureChange e);

enum class SwitchChangeKind : std::uint8_t { requested, cleared, finished };

// "tailscale_funnel", "tailscale_serve", "cloudflare_named"; "public" or
// "tailnet"; the effective HTTPS port (0 read as 443), none for Cloudflare.
std::string_view switch_provider_word(stores::TunnelProvider kind);
std::string_view exposure_word(stores::TunnelProvider kind);
std::optional<std::uint16_t> effective_https_port(const stores::ProviderSettings& p);

struct PendingSwitchRequest {
  std::string id;
  std::string token_id;
  std::optional<std::string> velk_name;
  std::optional<std::string> previous_velk_name;
  std::string token_note;
  std::string token_hint;
  std::string from_provider, from_exposure;
  std::optional<std::uint16_t> from_https_port;
  std::string to_provider, to_exposure;
  std::optional<std::uint16_t> to_https_port;
  ExposureChange exposure_change = ExposureChange::same_public;
  bool address_will_change = false;
  std::string reason;
  std::string created_at;
  std::uint64_t expires_at_ms = 0;
  // Not shown: what a confirmation applies, and the deadline.
  stores::ProviderSettings target;
  MonoTime deadline;
};
// The shown members in their order (the window's "pending_connection_switch").
nlohmann::ordered_json pending_switch_to_json(const PendingSwitchRequest& p);

struct SwitchHistoryEntry {
  std::string id;
  std::string token_id;
  std::optional<std::string> error;
  MonoTime updated_at;
  std::optional<MonoTime> deadline;
  std::string from_provider, to_provider;
  std::optional<std::uint16_t> to_https_port;
  bool address_will_change = false;
  ExposureChange exposure_change = ExposureChange::same_public;
  SwitchStatus status = SwitchStatus::awaiting_confirmation;
};

struct SwitchRequestInput {
  std::string provider;
  std::optional<std::uint16_t> https_port;
  std::string reason;
};

struct SwitchCreated {
  std::string request_id;
  std::string from_provider, to_provider;
  std::optional<std::uint16_t> to_https_port;
  ExposureChange exposure_change = ExposureChange::same_public;
  bool address_will_change = false;
};
// The 202 body, members in order.
nlohmann::ordered_json switch_created_to_json(const SwitchCreated& c);

struct SwitchRequestError {
  enum class Kind : std::uint8_t {
    already_using_target_provider, tailscale_not_ready, cloudflare_not_configured, pending, rate_limited, invalid
  } kind;
  bool cloudflared_found = false;     // CloudflareNotConfigured
  std::uint64_t retry_after_sec = 0;  // Pending
  std::string message;                // Invalid
};

struct SwitchRequestView {
  std::string request_id;
  SwitchStatus status = SwitchStatus::awaiting_confirmation;
  std::string from_provider, to_provider;
  std::optional<std::uint16_t> to_https_port;
  ExposureChange exposure_change = ExposureChange::same_public;
  bool address_will_change = false;
  std::optional<std::uint64_t> expires_in_sec;
  std::optional<std::string> error;
};
nlohmann::ordered_json switch_view_to_json(const SwitchRequestView& v);

// What the readiness checks found (tools located, Cloudflare settings usable).
struct ReadinessFlags {
  bool tailscale_cli_ready = false;
  bool cloudflared_cli_ready = false;
  bool cloudflare_configured = false;
};

class SwitchRegistry {
 public:
  using Clock = std::function<MonoTime()>;
  explicit SwitchRegistry(Clock clock = [] { return SwitchClock::now(); }) : clock_(std::move(clock)) {}
  SwitchRegistry(const SwitchRegistry&) = delete;
  SwitchRegistry& operator=(const SwitchRegistry&) = delete;

  // Set once; later calls are ignored.
  void install_change_hook(std::function<void(SwitchChangeKind)> hook);

  struct Contents {
    std::deque<SwitchHistoryEntry> history;  // oldest first
    std::optional<PendingSwitchRequest> pending;
    std::optional<std::string> applying;
    struct Window {
      MonoTime start;
      std::uint32_t count = 0;
    };
    std::map<std::string, Window, std::less<>> rate_windows;
  };

  MonoTime now() const { return clock_(); }
  void notify(SwitchChangeKind kind) const;

  Mutex mutex;
  Contents contents GUARDED_BY(mutex);

 private:
  Clock clock_;
  mutable Mutex hook_mu_;
  std::function<void(SwitchChangeKind)> hook_ GUARDED_BY(hook_mu_);  // set once
};

// The expiry step, under the caller's lock: a pending request past its
// deadline ends `expired`; the history is trimmed to 16 behind the oldest
// terminal entries and terminal entries 600 s old are dropped. Answers
// whether it expired a request. Calls no hook.
bool expire_pending_switch(SwitchRegistry::Contents& c, MonoTime now);

// Validates and stores a request of `requester` against the current
// provider of `desktop`. `mark_changed` is called after the hook (the
// window and tray refresh).
std::expected<SwitchCreated, SwitchRequestError> create_switch_request(
    SwitchRegistry& registry, const stores::DesktopState& desktop, ReadinessFlags flags,
    const stores::AgentTokenRecord& requester, const SwitchRequestInput& input,
    const std::function<void()>& mark_changed = {});

// The requester's own request; none for another token's or an unknown id.
std::optional<SwitchRequestView> lookup_switch_request(SwitchRegistry& registry, std::string_view token_id,
                                                       std::string_view request_id);

// A copy of the waiting request, after the expiry step.
std::optional<PendingSwitchRequest> tunnel_switch_state(SwitchRegistry& registry);

// The connection endpoint's `pending_switch`: the waiting request with
// `expires_in_sec`, the one being applied, or null.
nlohmann::json pending_switch_summary(SwitchRegistry& registry);

// End the waiting request as `denied` with `message` (any requester /
// only when `token_id` made it).
void abort_pending_switch(SwitchRegistry& registry, std::string_view message);
void cancel_switch_for_token(SwitchRegistry& registry, std::string_view token_id, std::string_view message);

// The desktop decision: the waiting request with this id moves to
// `applying` or ends `denied` ("denied by user"); the decided request is
// returned, none when no waiting request has this id.
std::optional<PendingSwitchRequest> confirm_pending_switch(SwitchRegistry& registry, std::string_view request_id);
std::optional<PendingSwitchRequest> deny_pending_switch(SwitchRegistry& registry, std::string_view request_id);
// The applying request ends `completed` or `failed` with the given text.
void finish_switch(SwitchRegistry& registry, std::string_view request_id, const Status& outcome);

}  // namespace qv::service::provider_switch
