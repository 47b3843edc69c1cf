#include "service/provider_switch/registry.h"

#include <algorithm>

#include "core/base/secrets.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "service/provider_switch/readiness.h"
#include "service/tunnel/publish.h"

namespace qv::service::provider_switch {

namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

using Kind = SwitchRequestError::Kind;

SwitchRequestError refusal(Kind k) { return SwitchRequestError{.kind = k}; }
SwitchRequestError invalid(std::string text) {
  return SwitchRequestError{.kind = Kind::invalid, .message = std::move(text)};
}

bool disallowed(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

std::uint64_t whole_seconds_until(MonoTime deadline, MonoTime now) {
  if (deadline <= now) return 0;
  return static_cast<std::uint64_t>(duration_cast<seconds>(deadline - now).count());
}

SwitchHistoryEntry* history_entry(SwitchRegistry::Contents& c, std::string_view id) {
  auto it = std::ranges::find_if(c.history, [&](const SwitchHistoryEntry& e) { return e.id == id; });
  return it == c.history.end() ? nullptr : &*it;
}

// Takes the pending request out and ends its history entry.
void end_pending(SwitchRegistry::Contents& c, SwitchStatus status, std::optional<std::string> error, MonoTime now) {
  std::string id = c.pending->id;
  c.pending.reset();
  if (SwitchHistoryEntry* e = history_entry(c, id)) {
    e->status = status;
    e->deadline.reset();
    e->error = std::move(error);
    e->updated_at = now;
  }
}

// Runs `step` under the lock after the expiry step; the hook gets
// `cleared` afterwards when the expiry or the step removed the pending
// request.
template <class F>
auto with_expiry(SwitchRegistry& r, F&& step) {
  const MonoTime now = r.now();
  bool cleared = false;
  auto notify = [&] {
    if (cleared) r.notify(SwitchChangeKind::cleared);
  };
  MutexLock lock(r.mutex);
  cleared = expire_pending_switch(r.contents, now);
  auto result = std::forward<F>(step)(r.contents, now, cleared);
  lock.unlock();
  notify();
  return result;
}

nlohmann::ordered_json port_or_null(const std::optional<std::uint16_t>& p) {
  return p ? nlohmann::ordered_json(*p) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string_view switch_status_name(SwitchStatus s) {
  switch (s) {
    case SwitchStatus::awaiting_confirmation: return "awaiting_confirmation";
    case SwitchStatus::applying: return "applying";
    case SwitchStatus::completed: return "completed";
    case SwitchStatus::failed: return "failed";
    case SwitchStatus::denied: return "denied";
    case SwitchStatus::expired: return "expired";
  }
  return "";
}

std::string_view exposure_change_name(ExposureChange e) {
  switch (e) {
    case ExposureChange::expand_to_public: return "expand_to_public";
    case ExposureChange::narrow_to_tailnet: return "narrow_to_tailnet";
    case ExposureChange::same_public: return "same_public";
  }
  return "";
}

std::string_view switch_provider_word(stores::TunnelProvider kind) {
  switch (kind) {
    case stores::TunnelProvider::tailscale: return "tailscale_funnel";
    case stores::TunnelProvider::tailscale_serve: return "tailscale_serve";
    case stores::TunnelProvider::cloudflare_named: return "cloudflare_named";
  }
  return "";
}

std::string_view exposure_word(stores::TunnelProvider kind) {
  return kind == stores::TunnelProvider::tailscale_serve ? "tailnet" : "public";
}

std::optional<std::uint16_t> effective_https_port(const stores::ProviderSettings& p) {
  if (p.kind == stores::TunnelProvider::cloudflare_named) return std::nullopt;
  return p.https_port == 0 ? std::uint16_t{443} : p.https_port;
}

nlohmann::ordered_json pending_switch_to_json(const PendingSwitchRequest& p) {
  nlohmann::ordered_json v = nlohmann::ordered_json::object();
  v["id"] = p.id;
  v["token_id"] = p.token_id;
  if (p.velk_name) v["velk_name"] = *p.velk_name;
  if (p.previous_velk_name) v["previous_velk_name"] = *p.previous_velk_name;
  v["token_note"] = p.token_note;
  v["token_hint"] = p.token_hint;
  v["from_provider"] = p.from_provider;
  v["from_exposure"] = p.from_exposure;
  if (p.from_https_port) v["from_https_port"] = *p.from_https_port;
  v["to_provider"] = p.to_provider;
  v["to_exposure"] = p.to_exposure;
  if (p.to_https_port) v["to_https_port"] = *p.to_https_port;
  v["exposure_change"] = exposure_change_name(p.exposure_change);
  v["address_will_change"] = p.address_will_change;
  v["reason"] = p.reason;
  v["created_at"] = p.created_at;
  v["expires_at_ms"] = p.expires_at_ms;
  return v;
}

nlohmann::ordered_json switch_created_to_json(const SwitchCreated& c) {
  nlohmann::ordered_json v = nlohmann::ordered_json::object();
  v["request_id"] = c.request_id;
  v["status"] = "awaiting_confirmation";
  v["from_provider"] = c.from_provider;
  v["to_provider"] = c.to_provider;
  v["to_https_port"] = port_or_null(c.to_https_port);
  v["exposure_change"] = exposure_change_name(c.exposure_change);
  v["address_will_change"] = c.address_will_change;
  v["expires_in_sec"] = kSwitchExpiry.count();
  v["message"] =
      "Awaiting local confirmation on Quorvane desktop. Current connection remains active until confirmed.";
  return v;
}

nlohmann::ordered_json switch_view_to_json(const SwitchRequestView& r) {
  nlohmann::ordered_json v = nlohmann::ordered_json::object();
  v["request_id"] = r.request_id;
  v["status"] = switch_status_name(r.status);
  v["from_provider"] = r.from_provider;
  v["to_provider"] = r.to_provider;
  v["to_https_port"] = port_or_null(r.to_https_port);
  v["exposure_change"] = exposure_change_name(r.exposure_change);
  v["address_will_change"] = r.address_will_change;
  if (r.expires_in_sec) v["expires_in_sec"] = *r.expires_in_sec;
  if (r.error) v["error"] = *r.error;
  return v;
}

void SwitchRegistry::install_change_hook(std::function<void(SwitchChangeKind)> hook) {
  MutexLock lock(hook_mu_);
  if (!hook_) hook_ = std::move(hook);
}

void SwitchRegistry::notify(SwitchChangeKind kind) const {
  std::function<void(SwitchChangeKind)> hook;
  {
    MutexLock lock(hook_mu_);
    hook = hook_;
  }
  if (hook) hook(kind);
}

bool expire_pending_switch(SwitchRegistry::Contents& c, MonoTime now) {
  bool expired = false;
  if (c.pending && now >= c.pending->deadline) {
    std::string id = c.pending->id;
    c.pending.reset();
    if (SwitchHistoryEntry* e = history_entry(c, id); e && e->status == SwitchStatus::awaiting_confirmation) {
      e->status = SwitchStatus::expired;
      e->deadline.reset();
      e->updated_at = now;
    }
    expired = true;
  }
  while (c.history.size() > kSwitchHistoryKeep && is_terminal(c.history.front().status)) c.history.pop_front();
  std::erase_if(c.history, [&](const SwitchHistoryEntry& e) {
    return is_terminal(e.status) && e.updated_at <= now &&
           duration_cast<seconds>(now - e.updated_at) >= kSwitchHistoryRetention;
  });
  return expired;
}

std::expected<SwitchCreated, SwitchRequestError> create_switch_request(
    SwitchRegistry& registry, const stores::DesktopState& desktop, ReadinessFlags flags,
    const stores::AgentTokenRecord& requester, const SwitchRequestInput& input,
    const std::function<void()>& mark_changed) {
  const stores::ProviderSettings& current = desktop.provider;

  std::string reason(trim_white_space(input.reason));
  std::u32string chars = utf8_decode(reason);
  if (chars.empty() || chars.size() > 240) return std::unexpected(invalid("reason must be 1 to 240 characters"));
  if (std::ranges::any_of(chars, disallowed))
    return std::unexpected(invalid("reason contains disallowed control characters"));

  const std::string_view word = trim_white_space(input.provider);
  stores::ProviderSettings target;
  if (word == "tailscale_serve" || word == "tailscale_funnel") {
    const bool funnel = word == "tailscale_funnel";
    if (!flags.tailscale_cli_ready) return std::unexpected(refusal(Kind::tailscale_not_ready));
    target.kind = funnel ? stores::TunnelProvider::tailscale : stores::TunnelProvider::tailscale_serve;
    const bool from_cloudflare = current.kind == stores::TunnelProvider::cloudflare_named;
    const std::uint16_t current_port = effective_https_port(current).value_or(443);
    if (input.https_port) {
      const std::uint16_t p = *input.https_port;
      if (funnel && p != 443 && p != 8443 && p != 10000)
        return std::unexpected(invalid("Tailscale Funnel only supports HTTPS port 443, 8443, or 10000"));
      if (!funnel && p == 0) return std::unexpected(invalid("https_port must be between 1 and 65535"));
      target.https_port = p;
    } else if (from_cloudflare) {
      target.https_port = 443;
    } else if (funnel) {
      target.https_port = (current_port == 443 || current_port == 8443 || current_port == 10000) ? current_port : 443;
    } else {
      target.https_port = current_port;
    }
  } else if (word == "cloudflare_named") {
    if (input.https_port) return std::unexpected(invalid("https_port is not supported for cloudflare_named"));
    auto saved = saved_cloudflare_settings(desktop);
    if (!flags.cloudflared_cli_ready || !saved)
      return std::unexpected(SwitchRequestError{.kind = Kind::cloudflare_not_configured,
                                                .cloudflared_found = flags.cloudflared_cli_ready});
    target = stores::ProviderSettings{stores::TunnelProvider::cloudflare_named, saved->tunnel_id, saved->hostname, 443};
    if (!tunnel::validate_provider_settings(target))
      return std::unexpected(SwitchRequestError{.kind = Kind::cloudflare_not_configured, .cloudflared_found = true});
  } else {
    return std::unexpected(invalid("provider must be tailscale_serve, tailscale_funnel, or cloudflare_named"));
  }
  if (Status valid = tunnel::validate_provider_settings(target); !valid) return std::unexpected(invalid(valid.error()));

  if (target.kind == stores::TunnelProvider::cloudflare_named ? current.kind == stores::TunnelProvider::cloudflare_named
                                                     : current.kind == target.kind &&
                                                           effective_https_port(current) == effective_https_port(target))
    return std::unexpected(refusal(Kind::already_using_target_provider));

  PendingSwitchRequest p;
  p.token_id = requester.id;
  p.velk_name = requester.velk_name;
  p.previous_velk_name = requester.previous_velk_name;
  p.token_note = requester.note;
  p.token_hint = requester.token_hint;
  p.from_provider = switch_provider_word(current.kind);
  p.from_exposure = exposure_word(current.kind);
  p.from_https_port = effective_https_port(current);
  p.to_provider = switch_provider_word(target.kind);
  p.to_exposure = exposure_word(target.kind);
  p.to_https_port = effective_https_port(target);
  p.exposure_change = p.from_exposure == "tailnet" && p.to_exposure == "public"   ? ExposureChange::expand_to_public
                      : p.from_exposure == "public" && p.to_exposure == "tailnet" ? ExposureChange::narrow_to_tailnet
                                                                                  : ExposureChange::same_public;
  const bool from_cf = current.kind == stores::TunnelProvider::cloudflare_named;
  const bool to_cf = target.kind == stores::TunnelProvider::cloudflare_named;
  p.address_will_change = from_cf != to_cf || (!from_cf && !to_cf && p.from_https_port != p.to_https_port);
  p.reason = std::move(reason);
  p.target = std::move(target);

  auto stored = with_expiry(registry, [&](SwitchRegistry::Contents& c, MonoTime now,
                                          bool&) -> std::expected<SwitchCreated, SwitchRequestError> {
    if (c.pending) {
      auto retry = std::max<std::uint64_t>(1, whole_seconds_until(c.pending->deadline, now));
      return std::unexpected(SwitchRequestError{.kind = Kind::pending, .retry_after_sec = retry});
    }
    if (c.applying) return std::unexpected(SwitchRequestError{.kind = Kind::pending, .retry_after_sec = 5});
    auto [it, fresh] = c.rate_windows.try_emplace(p.token_id, SwitchRegistry::Contents::Window{now, 0});
    auto& w = it->second;
    if (now >= w.start && duration_cast<seconds>(now - w.start) >= kSwitchRateWindow) {
      w.start = now;
      w.count = 1;
    } else {
      ++w.count;
    }
    if (w.count > kSwitchRateMax) return std::unexpected(refusal(Kind::rate_limited));

    p.id = "sw_" + generate_random_token().substr(0, 20);
    p.deadline = now + kSwitchExpiry;
    p.expires_at_ms = static_cast<std::uint64_t>(now_unix_ms()) + 180'000;
    p.created_at = now_rfc3339_utc();
    c.history.push_back(SwitchHistoryEntry{.id = p.id,
                                           .token_id = p.token_id,
                                           .updated_at = now,
                                           .deadline = p.deadline,
                                           .from_provider = p.from_provider,
                                           .to_provider = p.to_provider,
                                           .to_https_port = p.to_https_port,
                                           .address_will_change = p.address_will_change,
                                           .exposure_change = p.exposure_change});
    SwitchCreated created{p.id, p.from_provider, p.to_provider, p.to_https_port, p.exposure_change,
                          p.address_will_change};
    c.pending = std::move(p);
    return created;
  });
  if (stored) {
    registry.notify(SwitchChangeKind::requested);
    if (mark_changed) mark_changed();
  }
  return stored;
}

std::optional<SwitchRequestView> lookup_switch_request(SwitchRegistry& registry, std::string_view token_id,
                                                       std::string_view request_id) {
  return with_expiry(registry, [&](SwitchRegistry::Contents& c, MonoTime now, bool&) -> std::optional<SwitchRequestView> {
    auto it = std::ranges::find_if(
        c.history, [&](const SwitchHistoryEntry& e) { return e.id == request_id && e.token_id == token_id; });
    if (it == c.history.end()) return std::nullopt;
    SwitchRequestView v{it->id, it->status, it->from_provider, it->to_provider, it->to_https_port,
                        it->exposure_change, it->address_will_change, std::nullopt, it->error};
    if (it->status == SwitchStatus::awaiting_confirmation && it->deadline)
      v.expires_in_sec = whole_seconds_until(*it->deadline, now);
    return v;
  });
}

std::optional<PendingSwitchRequest> tunnel_switch_state(SwitchRegistry& registry) {
  return with_expiry(registry, [](SwitchRegistry::Contents& c, MonoTime, bool&) { return c.pending; });
}

nlohmann::json pending_switch_summary(SwitchRegistry& registry) {
  return with_expiry(registry, [](SwitchRegistry::Contents& c, MonoTime now, bool&) -> nlohmann::json {
    auto port = [](const std::optional<std::uint16_t>& p) { return p ? nlohmann::json(*p) : nlohmann::json(nullptr); };
    if (c.pending) {
      return {{"expires_in_sec", whole_seconds_until(c.pending->deadline, now)},
              {"status", "awaiting_confirmation"},
              {"target_https_port", port(c.pending->to_https_port)},
              {"target_provider", c.pending->to_provider}};
    }
    if (c.applying)
      if (SwitchHistoryEntry* e = history_entry(c, *c.applying))
        return {{"status", "applying"}, {"target_https_port", port(e->to_https_port)}, {"target_provider", e->to_provider}};
    return nullptr;
  });
}

void abort_pending_switch(SwitchRegistry& registry, std::string_view message) {
  with_expiry(registry, [&](SwitchRegistry::Contents& c, MonoTime now, bool& cleared) {
    if (!c.pending) return false;
    end_pending(c, SwitchStatus::denied, std::string(message), now);
    return cleared = true;
  });
}

void cancel_switch_for_token(SwitchRegistry& registry, std::string_view token_id, std::string_view message) {
  with_expiry(registry, [&](SwitchRegistry::Contents& c, MonoTime now, bool& cleared) {
    if (!c.pending || c.pending->token_id != token_id) return false;
    end_pending(c, SwitchStatus::denied, std::string(message), now);
    return cleared = true;
  });
}

std::optional<PendingSwitchRequest> confirm_pending_switch(SwitchRegistry& registry, std::string_view request_id) {
  return with_expiry(registry, [&](SwitchRegistry::Contents& c, MonoTime now,
                                   bool& cleared) -> std::optional<PendingSwitchRequest> {
    if (!c.pending || c.pending->id != request_id) return std::nullopt;
    PendingSwitchRequest p = std::move(*c.pending);
    c.pending.reset();
    c.applying = p.id;
    if (SwitchHistoryEntry* e = history_entry(c, p.id)) {
      e->status = SwitchStatus::applying;
      e->deadline.reset();
      e->updated_at = now;
    }
    cleared = true;
    return p;
  });
}

std::optional<PendingSwitchRequest> deny_pending_switch(SwitchRegistry& registry, std::string_view request_id) {
  return with_expiry(registry, [&](SwitchRegistry::Contents& c, MonoTime now,
                                   bool& cleared) -> std::optional<PendingSwitchRequest> {
    if (!c.pending || c.pending->id != request_id) return std::nullopt;
    std::optional<PendingSwitchRequest> decided = c.pending;
    end_pending(c, SwitchStatus::denied, "denied by user", now);
    cleared = true;
    return decided;
  });
}

void finish_switch(SwitchRegistry& registry, std::string_view request_id, const Status& outcome) {
  const MonoTime now = registry.now();
  {
    MutexLock lock(registry.mutex);
    auto& c = registry.contents;
    if (c.applying == request_id) c.applying.reset();
    if (SwitchHistoryEntry* e = history_entry(c, request_id)) {
      e->status = outcome ? SwitchStatus::completed : SwitchStatus::failed;
      e->error = outcome ? std::nullopt : std::optional<std::string>(outcome.error());
      e->updated_at = now;
    }
  }
  registry.notify(SwitchChangeKind::finished);
}

}  // namespace qv::service::provider_switch
